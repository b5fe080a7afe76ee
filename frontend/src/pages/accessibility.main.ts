import './help.css';
import './accessibility';
