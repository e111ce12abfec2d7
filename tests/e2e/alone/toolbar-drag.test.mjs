// A real pointer drags a toolbar: the desktop's move loop takes the window, and the main page hears the
// new position once the window has settled.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { runToolbarWorld } from '../lib/toolbar_world.mjs';

const skip = (process.env.ZORVI_E2E_PLATFORM ?? 'linux') === 'windows' && "under Wine the stand-in shows the toolbar's page in a headless browser, which the display's pointer does not reach";

// The toolbar window: visible, 240 wide (the desktop may keep it taller than the page asked), at a position that no longer changes between two looks.
async function placedToolbar(world) {
  let last = '';
  return world.until('the toolbar placed', () => {
    for (const id of world.xdotool('search', '--onlyvisible', '--name', '.').split('\n').filter(Boolean)) {
      const geometry = world.xdotool('getwindowgeometry', id);
      const size = /Geometry: (\d+)x(\d+)/.exec(geometry);
      const at = /Position: (-?\d+),(-?\d+)/.exec(geometry);
      if (!size || !at || Number(size[1]) !== 240) continue;
      const now = `${id} ${at[1]} ${at[2]}`;
      if (now === last) return { id, x: Number(at[1]), y: Number(at[2]) };
      last = now;
      return null;
    }
    return null;
  });
}

test('the pointer drags a toolbar', { skip }, async (t) => {
  const main = `callToolbar('mover', { type: 'open' }, { x: 200, y: 200 });`;
  const run = await runToolbarWorld(t, main, async (world) => {
    await world.until('the toolbar ready', () => world.reports().some((r) => r.toolbar === 'mover' && r.ready));
    // On a loaded machine the first press can land before the window is raised or its page listens, so a
    // press that starts no drag is let go and made again over the window where it now stands.
    let start;
    let grab;
    for (let attempt = 1; ; attempt += 1) {
      start = await placedToolbar(world);
      world.xdotool('windowraise', start.id);
      grab = { x: start.x + 120, y: start.y + 60 };
      world.xdotool('mousemove', '--sync', String(grab.x), String(grab.y));
      world.xdotool('mousedown', '1');
      try {
        await world.until('the drag started', () => world.reports().some((r) => r.toolbar === 'mover' && r.drag === 'start'), 5000);
        break;
      } catch (error) {
        world.xdotool('mouseup', '1');
        if (attempt === 5) throw error;
      }
    }
    for (let i = 1; i <= 10; i += 1) {
      world.xdotool('mousemove', '--sync', String(grab.x + 20 * i), String(grab.y + 10 * i));
    }
    const moved = await world.until('the window following the pointer', () => {
      const geometry = world.xdotool('getwindowgeometry', start.id);
      const at = /Position: (-?\d+),(-?\d+)/.exec(geometry);
      return at && Math.abs(Number(at[1]) - (start.x + 200)) <= 4 && Math.abs(Number(at[2]) - (start.y + 100)) <= 4
        ? { x: Number(at[1]), y: Number(at[2]) }
        : null;
    });
    world.xdotool('mouseup', '1');
    const report = await world.until('the move report', () =>
      world.reports().find((r) => r.main && r.main.component === 'mover' && r.main.event?.type === 'move' &&
        Math.abs(r.main.state.x - moved.x) <= 4));
    assert.equal(report.main.state.width, 240);
  });
  assert.match(run.log, /\[toolbar\] window drag: Platform|\[toolbar\] platform window drag refused/);
});
