import './small.css';
import './jum.css';
import './jum';
