import './main.css';
import './main';
