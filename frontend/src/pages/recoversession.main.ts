import './small.css';
import './recoversession';
