import './small.css';
import './spcdetails';
