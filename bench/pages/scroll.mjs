// What the page benchmarks share in the page: pass installScrollProbe to page.evaluate, then call
// window.__scrollToEnd(scroller, limitMs, onStep) from a later evaluate. It scrolls `scroller` down one step a
// frame (a sixth of its height, at least 40 px) until its end, bounded by a step count (three times its height
// in steps, plus 100) and by `limitMs`; a frame that does not come within a second counts as missed instead of
// being waited for (window.__frame). `onStep` runs after each step's frame. Answers the steps and their bound,
// when it started and how long it took, the frame gaps' p95, the frames missed, the steps that moved back,
// whether the end was reached and the scroll height at the start.
export function installScrollProbe() {
  window.__frame = () =>
    new Promise((resolve) => {
      const late = setTimeout(() => resolve(false), 1000);
      requestAnimationFrame(() => {
        clearTimeout(late);
        resolve(true);
      });
    });
  window.__scrollToEnd = async (scroller, limitMs, onStep = () => {}) => {
    const atEnd = () => scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 2;
    const startHeight = scroller.scrollHeight;
    const step = Math.max(40, Math.round(scroller.clientHeight / 6));
    const maxSteps = Math.ceil((3 * startHeight) / step) + 100;
    const gaps = [];
    let steps = 0;
    let missed = 0;
    let backwards = 0;
    const started = performance.now();
    let last = started;
    while (!atEnd() && steps < maxSteps && last - started < limitMs) {
      const before = scroller.scrollTop;
      scroller.scrollTop = before + step;
      steps++;
      if (!(await window.__frame())) missed++;
      if (scroller.scrollTop < before) backwards++;
      onStep();
      const now = performance.now();
      gaps.push(now - last);
      last = now;
    }
    gaps.sort((a, b) => a - b);
    return {
      steps,
      maxSteps,
      started,
      ms: last - started,
      p95: gaps[Math.min(gaps.length - 1, Math.floor(gaps.length * 0.95))] ?? 0,
      missed,
      backwards,
      reached: atEnd(),
      startHeight,
    };
  };
}
