import './small.css';
import './settings';
