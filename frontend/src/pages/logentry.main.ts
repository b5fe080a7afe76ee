import './forms.css';
import './logentry';
