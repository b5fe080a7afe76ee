import './small.css';
import './notes';
