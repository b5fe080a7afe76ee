import './small.css';
import './radiosetup.css';
import './radiosetup';
