import './help.css';
import './whatsnew';
