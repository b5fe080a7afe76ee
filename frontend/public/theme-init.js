// Runs first, blocking, in every page: picks the colour theme before the first paint.
(function () {
  try {
    var p = new URLSearchParams(location.search).get('dark');
    var dark;
    if (p === '1') dark = true;
    else if (p === '0') dark = false;
    else dark = localStorage.getItem('velt-theme') === 'dark';
    var root = document.documentElement;
    root.classList.add(dark ? 'theme-dark' : 'theme-light');
    if (dark) {
      var s = document.createElement('style');
      s.id = 'theme-init-style';
      s.textContent = 'html,body{background:#131320;color:#e2e8f0}';
      document.head.appendChild(s);
    }
  } catch (e) { /* the page still works in the light theme */ }
})();
