// The thermal image: a frame of temperatures coloured on a canvas, and the
// colour scale beside it.
import { colourOf, displayRange, fromCelsius, unitSymbol } from './palette.js';

const kNoReading = -32768;  // the frame's value for a pixel without a reading
const kScaleSteps = 256;
const kScaleLabels = 5;

// A colour as the canvas's 32-bit pixel words hold it (RGBA in memory).
const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
function packed([r, g, b]) {
  return littleEndian
    ? ((255 << 24) | (b << 16) | (g << 8) | r) >>> 0
    : ((r << 24) | (g << 16) | (b << 8) | 255) >>> 0;
}

export class SceneView {
  constructor({ canvas, placeholder, scale, scaleBar, scaleLabels, scaleUnit }) {
    this.canvas = canvas;
    this.placeholder = placeholder;
    this.scale = scale;
    this.scaleBar = scaleBar;
    this.scaleLabels = scaleLabels;
    this.scaleUnit = scaleUnit;
    this.framesDrawn = 0;
  }

  // Draws a frame (see api.getFrame) in the scale `scaleWord`, with the
  // isotherm's limits in that scale, or null when it is off.
  draw(frame, scaleWord, isotherm) {
    const { width, height, pixels } = frame;
    if (this.canvas.width !== width || this.canvas.height !== height) {
      this.canvas.width = width;
      this.canvas.height = height;
    }
    let lowest = Infinity;
    let highest = -Infinity;
    for (const v of pixels) {
      if (v === kNoReading) continue;
      if (v < lowest) lowest = v;
      if (v > highest) highest = v;
    }
    if (lowest > highest) lowest = highest = 0;
    const range = displayRange(lowest, highest, scaleWord);
    // One colour per value in tenths that the frame holds.
    const table = new Uint32Array(highest - lowest + 1);
    for (let i = 0; i < table.length; i++) {
      table[i] = packed(colourOf(fromCelsius((lowest + i) / 10, scaleWord), range, isotherm));
    }
    const context = this.canvas.getContext('2d');
    const image = context.createImageData(width, height);
    const words = new Uint32Array(image.data.buffer);
    const none = packed([0, 0, 0]);
    for (let i = 0; i < pixels.length; i++) {
      const v = pixels[i];
      words[i] = v === kNoReading ? none : table[v - lowest];
    }
    context.putImageData(image, 0, 0);
    this.drawScale(range, scaleWord, isotherm);
    this.framesDrawn++;
    this.canvas.dataset.frame = String(frame.number);
    this.canvas.dataset.drawn = String(this.framesDrawn);
    this.placeholder.hidden = true;
    this.canvas.hidden = false;
    this.scale.hidden = false;
  }

  drawScale(range, scaleWord, isotherm) {
    const bar = this.scaleBar;
    if (bar.height !== kScaleSteps) {
      bar.width = 1;
      bar.height = kScaleSteps;
    }
    const context = bar.getContext('2d');
    const image = context.createImageData(1, kScaleSteps);
    const words = new Uint32Array(image.data.buffer);
    for (let y = 0; y < kScaleSteps; y++) {
      const value = range.high - (range.high - range.low) * (y / (kScaleSteps - 1));
      words[y] = packed(colourOf(value, range, isotherm));
    }
    context.putImageData(image, 0, 0);
    const labels = [];
    for (let i = 0; i < kScaleLabels; i++) {
      const value = range.high - (range.high - range.low) * (i / (kScaleLabels - 1));
      labels.push(value.toFixed(1));
    }
    if (this.scaleLabels.dataset.text !== labels.join(' ')) {
      this.scaleLabels.replaceChildren(...labels.map((text) => {
        const item = document.createElement('li');
        item.textContent = text;
        return item;
      }));
      this.scaleLabels.dataset.text = labels.join(' ');
    }
    this.scaleUnit.textContent = unitSymbol(scaleWord);
  }

  // No frame source: the placeholder takes the image's place.
  showPlaceholder() {
    this.placeholder.hidden = false;
    this.canvas.hidden = true;
    this.scale.hidden = true;
  }
}
