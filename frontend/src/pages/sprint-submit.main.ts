import './small.css';
import './sprint-submit';
