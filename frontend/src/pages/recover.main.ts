import './small.css';
import './recover';
