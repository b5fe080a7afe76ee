import './small.css';
import './awards.css';
import './vaunt';
