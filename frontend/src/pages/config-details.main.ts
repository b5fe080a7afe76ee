import './small.css';
import './help.css';
import './config-details';
