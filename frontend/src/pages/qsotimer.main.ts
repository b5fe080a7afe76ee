import './small.css';
import './qsotimer';
