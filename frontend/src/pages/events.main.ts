import './small.css';
import './events';
