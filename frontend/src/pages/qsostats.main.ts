import './small.css';
import './qsostats';
