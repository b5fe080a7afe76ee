// Short notification sounds.
let ctx: AudioContext | null = null;

export function beep(freq = 880, ms = 180, times = 2): void {
  try {
    ctx ??= new AudioContext();
    const c = ctx;
    for (let i = 0; i < times; i++) {
      const o = c.createOscillator(), g = c.createGain();
      o.frequency.value = freq;
      g.gain.value = 0.15;
      o.connect(g).connect(c.destination);
      const t = c.currentTime + i * (ms / 1000) * 1.6;
      o.start(t);
      o.stop(t + ms / 1000);
    }
  } catch { /* no audio */ }
}
