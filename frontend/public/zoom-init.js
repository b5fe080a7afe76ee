// Runs second, blocking, in every page: applies the window's zoom and font size.
(function () {
  try {
    var q = new URLSearchParams(location.search);
    var root = document.documentElement;
    var zoom = parseFloat(q.get('zoom') || '');
    if (zoom > 0 && zoom !== 1) {
      root.style.zoom = String(zoom);
      root.style.width = Math.floor(window.innerWidth / zoom) + 'px';
      root.style.height = Math.floor(window.innerHeight / zoom) + 'px';
    }
    var fs = parseFloat(q.get('fontSize') || '');
    if (fs > 0 && fs !== 14) {
      var f = fs / 14;
      var set = function (name, px) { root.style.setProperty(name, Math.round(px) + 'px'); };
      set('--font-size-xs', 11 * f);
      set('--font-size-small', 12 * f);
      set('--font-size-sm', 13 * f);
      set('--font-size-lg', 16 * f);
      set('--font-size-large', 18 * f);
      root.style.setProperty('--font-size-base', fs + 'px');
    }
    if (q.get('fontBold') === '1') root.classList.add('font-bold');
  } catch (e) { /* ignored: the page keeps its default size */ }
})();
