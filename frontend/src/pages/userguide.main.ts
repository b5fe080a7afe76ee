import './help.css';
import './userguide';
