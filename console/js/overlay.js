// What is drawn over the image: the zones with their names and readings,
// the spot, and the rectangle being dragged for a new zone. It also turns
// pointer input into a click (a spot) or a drag (a zone), in sensor pixels.

const kSvg = 'http://www.w3.org/2000/svg';
// A press that moves less than this many sensor pixels is a click.
const kDragThreshold = 3;

function element(name, attributes = {}, text = null) {
  const e = document.createElementNS(kSvg, name);
  for (const [key, value] of Object.entries(attributes)) e.setAttribute(key, String(value));
  if (text !== null) e.textContent = text;
  return e;
}

// The sensor rectangle between two corner pixels, inclusive.
export function rectangleBetween(a, b) {
  return {
    left: Math.min(a.x, b.x),
    right: Math.max(a.x, b.x),
    top: Math.min(a.y, b.y),
    bottom: Math.max(a.y, b.y),
  };
}

export class Overlay {
  // onSpot(x, y) for a click, onRectangle({left, right, top, bottom}) for a
  // drag.
  constructor(svg, { onSpot, onRectangle }) {
    this.svg = svg;
    this.onSpot = onSpot;
    this.onRectangle = onRectangle;
    this.width = 384;
    this.height = 288;
    this.zoneLayer = element('g', { class: 'zones' });
    this.spotLayer = element('g', { class: 'spot' });
    this.draftLayer = element('g', { class: 'draft' });
    svg.append(this.zoneLayer, this.draftLayer, this.spotLayer);
    this.setSize(this.width, this.height);
    this.press = null;
    svg.addEventListener('pointerdown', (e) => this.pointerDown(e));
    svg.addEventListener('pointermove', (e) => this.pointerMove(e));
    svg.addEventListener('pointerup', (e) => this.pointerUp(e));
    svg.addEventListener('pointercancel', () => this.cancelPress());
  }

  setSize(width, height) {
    this.width = width;
    this.height = height;
    this.svg.setAttribute('viewBox', `0 0 ${width} ${height}`);
  }

  // The sensor pixel under a pointer event.
  sensorPoint(event) {
    const box = this.svg.getBoundingClientRect();
    const x = Math.floor(((event.clientX - box.left) / box.width) * this.width);
    const y = Math.floor(((event.clientY - box.top) / box.height) * this.height);
    return {
      x: Math.min(this.width - 1, Math.max(0, x)),
      y: Math.min(this.height - 1, Math.max(0, y)),
    };
  }

  pointerDown(event) {
    if (event.button !== 0 || !event.isPrimary) return;
    event.preventDefault();
    this.svg.setPointerCapture(event.pointerId);
    this.press = { start: this.sensorPoint(event), dragging: false };
  }

  pointerMove(event) {
    if (!this.press) return;
    const point = this.sensorPoint(event);
    const { start } = this.press;
    if (Math.max(Math.abs(point.x - start.x), Math.abs(point.y - start.y)) >= kDragThreshold) {
      this.press.dragging = true;
    }
    if (this.press.dragging) this.showDraft(rectangleBetween(start, point));
  }

  pointerUp(event) {
    if (!this.press) return;
    const { start, dragging } = this.press;
    this.press = null;
    const point = this.sensorPoint(event);
    if (dragging) {
      const rectangle = rectangleBetween(start, point);
      this.showDraft(rectangle);
      this.onRectangle(rectangle);
    } else {
      this.onSpot(start.x, start.y);
    }
  }

  cancelPress() {
    this.press = null;
  }

  showDraft(r) {
    this.draftLayer.replaceChildren(element('rect', {
      x: r.left, y: r.top, width: r.right - r.left + 1, height: r.bottom - r.top + 1,
    }));
  }

  clearDraft() {
    this.draftLayer.replaceChildren();
  }

  // zones: from api.getZones; status: api.getZoneStatus's map; unit: the
  // readings' unit symbol.
  setZones(zones, status, unit) {
    const groups = zones.map((zone) => {
      const reading = status.get(zone.id);
      const group = element('g', {
        class: reading?.triggered ? 'zone alarm' : 'zone',
        'data-id': zone.id,
      });
      const width = Math.max(1, zone.right - zone.left + 1);
      const height = Math.max(1, zone.bottom - zone.top + 1);
      group.append(element('rect', { x: zone.left, y: zone.top, width, height }));
      const x = zone.left + 3;
      const label = element('text', { x, y: zone.top + 11 });
      label.append(element('tspan', { class: 'zone-name' }, zone.name));
      if (reading?.triggered) label.append(element('tspan', { class: 'zone-alarm', dx: 4 }, 'ALARM'));
      if (reading) {
        label.append(element('tspan', { class: 'zone-reading', x, dy: 10 },
          `avg ${reading.average}  min ${reading.minimum}  max ${reading.maximum} ${unit}`));
      }
      group.append(label);
      return group;
    });
    this.zoneLayer.replaceChildren(...groups);
  }

  // spot: {x, y, text} (text null while the reading is on its way), or null.
  setSpot(spot) {
    if (!spot) {
      this.spotLayer.replaceChildren();
      return;
    }
    const { x, y, text } = spot;
    const cx = x + 0.5;
    const cy = y + 0.5;
    const nearRight = x > this.width - 70;
    const nearTop = y < 14;
    this.spotLayer.replaceChildren(
      element('circle', { cx, cy, r: 4 }),
      element('line', { x1: cx - 8, y1: cy, x2: cx + 8, y2: cy }),
      element('line', { x1: cx, y1: cy - 8, x2: cx, y2: cy + 8 }),
      element('text', {
        x: nearRight ? cx - 7 : cx + 7,
        y: nearTop ? cy + 14 : cy - 6,
        'text-anchor': nearRight ? 'end' : 'start',
      }, text ?? '…'),
    );
  }
}
