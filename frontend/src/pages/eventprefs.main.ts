import './small.css';
import './eventprefs';
