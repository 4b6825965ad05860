// Temperature scales and the false colours of the thermal image.

// The stored scale word as the programs take it: both spellings of
// Fahrenheit read as Fahrenheit, anything else as Celsius.
export function isFahrenheit(scaleWord) {
  return typeof scaleWord === 'string' && scaleWord.toLowerCase() === 'fahrenheit';
}

export function unitSymbol(scaleWord) {
  return isFahrenheit(scaleWord) ? '°F' : '°C';
}

export function fromCelsius(celsius, scaleWord) {
  return isFahrenheit(scaleWord) ? celsius * 9 / 5 + 32 : celsius;
}

// The iron palette of thermal cameras: cold in black and violet, warm in
// red and orange, the hottest in yellow and white.
const kIron = [
  [0.0, [0, 0, 10]],
  [0.13, [32, 0, 100]],
  [0.3, [110, 10, 140]],
  [0.45, [180, 30, 110]],
  [0.58, [228, 70, 45]],
  [0.72, [247, 135, 25]],
  [0.87, [252, 205, 60]],
  [1.0, [255, 252, 225]],
];

// The isotherm's colours: from the lower to the middle limit in greens,
// from the middle to the upper limit in reds, each lighter as it warms.
const kIsothermLow = [[20, 120, 40], [150, 230, 60]];
const kIsothermHigh = [[200, 40, 20], [255, 150, 130]];

function mix(a, b, f) {
  return [0, 1, 2].map((i) => Math.round(a[i] + (b[i] - a[i]) * f));
}

function clamp01(f) {
  return Number.isFinite(f) ? Math.min(1, Math.max(0, f)) : 0;
}

// Colour [r, g, b] of position f (0 to 1) on the iron palette.
export function iron(f) {
  f = clamp01(f);
  for (let i = 1; i < kIron.length; i++) {
    const [at, colour] = kIron[i];
    if (f <= at) {
      const [before, from] = kIron[i - 1];
      return mix(from, colour, (f - before) / (at - before));
    }
  }
  return kIron[kIron.length - 1][1];
}

export function grey(f) {
  const level = Math.round(30 + 200 * clamp01(f));
  return [level, level, level];
}

// How a temperature (in the displayed scale) is coloured, given the range
// shown and the isotherm (null when it is off, else its limits in the same
// scale). Between the limits: the isotherm's colours; elsewhere grey. An
// isotherm whose limits are not in order colours nothing.
export function colourOf(value, range, isotherm) {
  const f = (value - range.low) / (range.high - range.low);
  if (!isotherm) return iron(f);
  const { lower, middle, upper } = isotherm;
  if (lower < middle && middle < upper && value >= lower && value <= upper) {
    return value < middle
      ? mix(kIsothermLow[0], kIsothermLow[1], (value - lower) / (middle - lower))
      : mix(kIsothermHigh[0], kIsothermHigh[1], (value - middle) / (upper - middle));
  }
  return grey(f);
}

// The range shown for frame values from `low` to `high` (tenths of a degree
// Celsius), in the displayed scale: never narrower than two degrees, so that
// noise on an even scene does not fill the whole palette.
export function displayRange(lowTenths, highTenths, scaleWord) {
  let low = fromCelsius(lowTenths / 10, scaleWord);
  let high = fromCelsius(highTenths / 10, scaleWord);
  if (high - low < 2) {
    const centre = (low + high) / 2;
    low = centre - 1;
    high = centre + 1;
  }
  return { low, high };
}
