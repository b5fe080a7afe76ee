import './small.css';
import './event-preferences';
