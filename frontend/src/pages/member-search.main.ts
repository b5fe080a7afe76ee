import './small.css';
import './member-search';
