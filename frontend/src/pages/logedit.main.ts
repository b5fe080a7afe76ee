import './forms.css';
import './logedit';
