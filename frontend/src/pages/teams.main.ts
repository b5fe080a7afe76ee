import './small.css';
import './teams';
