// The camera's HTTP interface as the console uses it: one function per
// program, each resolving to plain values or rejecting with an ApiError that
// carries the program's own error description.

const kPrograms = '/cgi-bin/thermal/';
const kFramePath = '/platform/thermalframe';

export class ApiError extends Error {
  // code: the GeneralError's ErrorCode, or null when the failure was not the
  // program's answer (HTTP error, network, unreadable document).
  constructor(program, description, code = null) {
    super(description);
    this.program = program;
    this.code = code;
  }
}

function childText(element, name) {
  const child = [...element.children].find((c) => c.localName === name);
  return child ? child.textContent : null;
}

function childrenNamed(element, name) {
  return [...element.children].filter((c) => c.localName === name);
}

// Runs one program with the given parameters (GET for reads, POST with a
// form body for changes) and resolves to the root element of its answer
// when it is not a GeneralError.
export async function call(program, parameters = {}, method = 'GET') {
  const query = new URLSearchParams(parameters).toString();
  let url = kPrograms + program;
  const init = { method, cache: 'no-store' };
  if (method === 'POST') {
    init.body = query;
    init.headers = { 'Content-Type': 'application/x-www-form-urlencoded' };
  } else if (query) {
    url += '?' + query;
  }
  let response;
  try {
    response = await fetch(url, init);
  } catch (failure) {
    throw new ApiError(program, `the camera cannot be reached (${failure.message})`);
  }
  if (!response.ok) {
    throw new ApiError(program, `the web server answered ${response.status} ${response.statusText}`.trim());
  }
  const text = await response.text();
  const document = new DOMParser().parseFromString(text, 'application/xml');
  const root = document.documentElement;
  if (document.getElementsByTagName('parsererror').length > 0 || !root) {
    throw new ApiError(program, 'the answer is not a well-formed document');
  }
  const error = childrenNamed(root, 'GeneralError')[0];
  if (error) {
    const code = Number(childText(error, 'ErrorCode'));
    throw new ApiError(program, childText(error, 'ErrorDescription') ?? 'unknown error', code);
  }
  return root;
}

// The element `path` (names from the root down) of an answer, or an ApiError.
function find(program, root, ...path) {
  let element = root;
  for (const name of path) {
    element = element && childrenNamed(element, name)[0];
  }
  if (!element) throw new ApiError(program, `the answer has no ${path.join('/')}`);
  return element;
}

function number(text) {
  const value = Number(text);
  return text !== null && text.trim() !== '' && Number.isFinite(value) ? value : NaN;
}

export async function getZones() {
  const root = await call('temp_getzones');
  const list = find('temp_getzones', root, 'Success', 'GetZonesSuccess');
  return childrenNamed(list, 'Zone').map((zone) => ({
    id: childText(zone, 'ZoneId'),
    name: childText(zone, 'Name') ?? '',
    left: number(childText(zone, 'Left')),
    right: number(childText(zone, 'Right')),
    top: number(childText(zone, 'Top')),
    bottom: number(childText(zone, 'Bottom')),
    alarmTemperature: childText(zone, 'AlarmTemperature'),
    temperatureType: childText(zone, 'TemperatureType'),
    delayTime: childText(zone, 'DelayTime'),
    detectionType: childText(zone, 'DetectionType'),
    emissivity: childText(zone, 'Emissivity'),
  }));
}

// Zone readings by zone identifier. No zone at all is answered with the
// error "Error" (code 10): that is an empty list here.
export async function getZoneStatus() {
  let root;
  try {
    root = await call('temp_getzonestatus');
  } catch (error) {
    if (error.code === 10 && error.message === 'Error') return new Map();
    throw error;
  }
  const list = find('temp_getzonestatus', root, 'Success', 'GetZoneStatusSuccess');
  return new Map(
    childrenNamed(list, 'AlarmZone').map((zone) => [
      childText(zone, 'ZoneId'),
      {
        average: childText(zone, 'AverageTemperature'),
        minimum: childText(zone, 'MinimumTemperature'),
        maximum: childText(zone, 'MaximumTemperature'),
        triggered: childText(zone, 'Triggered') === 'Yes',
      },
    ]),
  );
}

// The temperature text at a sensor point; `emissivity` as the user typed it.
export async function getSpotTemperature(x, y, emissivity) {
  const root = await call('temp_getspottemperature', { coordinates: `${x},${y}`, emissivity });
  return find('temp_getspottemperature', root, 'Success', 'GetSpotTemperatureSuccess',
    'SpotTemperature').textContent;
}

export async function getTemperatureScale() {
  const root = await call('temp_gettemperaturescale');
  return find('temp_gettemperaturescale', root, 'Success', 'GetTemperatureScaleSuccess',
    'TemperatureScale').textContent;
}

export async function setTemperatureScale(unit) {
  await call('temp_settemperaturescale', { unit }, 'POST');
}

// The stored limits as texts: they are shown as the store holds them.
export async function getIsothermLimits() {
  const root = await call('iso_getlimits');
  const limits = find('iso_getlimits', root, 'Success', 'GetLimitsSuccess');
  return {
    upper: childText(limits, 'Upper'),
    middle: childText(limits, 'Middle'),
    lower: childText(limits, 'Lower'),
  };
}

export async function setIsothermLimits(upper, middle, lower) {
  await call('iso_setlimits', { upper, middle, lower }, 'POST');
}

export async function getIsothermMode() {
  const root = await call('iso_getmode');
  return find('iso_getmode', root, 'Success', 'GetModeSuccess', 'Mode').textContent;
}

export async function setIsothermMode(enabled) {
  await call('iso_setmode', { mode: enabled ? 'enabled' : 'disabled' }, 'POST');
}

// `zone` holds the request's parameters: id, name, left, right, top, bottom,
// temperature, temperaturetype, delaytime, detectiontype, emissivity.
export async function setZone(zone) {
  await call('temp_setzone', zone, 'POST');
}

export async function removeZone(id) {
  await call('temp_removezone', { id }, 'POST');
}

// The latest frame of the simulated camera's image, or null when there is
// no frame source (in front of a camera, or with the service stopped).
// Pixels: apparent temperatures in tenths of a degree Celsius.
export async function getFrame() {
  let response;
  try {
    response = await fetch(kFramePath, { cache: 'no-store' });
  } catch {
    return null;
  }
  if (!response.ok) return null;
  const data = await response.arrayBuffer();
  const view = new DataView(data);
  if (data.byteLength < 16 || String.fromCharCode(...new Uint8Array(data, 0, 4)) !== 'TFRM') {
    return null;
  }
  const width = view.getUint16(4, true);
  const height = view.getUint16(6, true);
  if (data.byteLength !== 16 + width * height * 2) return null;
  const pixels = new Int16Array(width * height);
  for (let i = 0; i < pixels.length; i++) pixels[i] = view.getInt16(16 + 2 * i, true);
  return { width, height, number: view.getUint32(8, true), ageMs: view.getUint32(12, true), pixels };
}
