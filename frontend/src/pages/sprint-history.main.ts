import './small.css';
import './sprint-history';
