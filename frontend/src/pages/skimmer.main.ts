import './small.css';
import './skimmer.css';
import './skimmer';
