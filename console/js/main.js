// The console: keeps the image, the zones and the settings up to date and
// sends the user's changes through the camera's programs.
import * as api from './api.js';
import { Overlay } from './overlay.js';
import { isFahrenheit, unitSymbol } from './palette.js';
import { SceneView } from './scene.js';

const kFrameEveryMs = 200;           // five frames a second at most
const kNoFrameSourceRetryMs = 3000;  // how often to look for a frame source again
const kStatusEveryMs = 1000;
const kSettingsEveryMs = 5000;       // zones, scale, isotherm: changes made elsewhere
const kZoneSlots = 6;                // zone identifiers 0 to 5
const kConfirmMs = 4000;             // how long a Remove waits for its second press

const $ = (id) => document.getElementById(id);

const state = {
  scale: null,         // the stored scale word; null until read
  zones: [],           // api.getZones
  zonesKnown: false,   // temp_getzones has answered at least once
  status: new Map(),   // api.getZoneStatus
  isothermMode: null,  // 'enabled' or 'disabled'
  limits: null,        // stored texts {upper, middle, lower}
  spot: null,          // {x, y, text}
  spotRequests: 0,     // the latest spot request's number
  confirming: null,    // the zone whose Remove waits for its second press
};

function unit() {
  return unitSymbol(state.scale);
}

// Shows a panel's message: kind 'ok', 'error' or 'busy'.
function say(id, text, kind = 'ok') {
  const message = $(id);
  message.textContent = text;
  message.dataset.kind = kind;
}

function explain(error) {
  return error instanceof api.ApiError ? `${error.program}: ${error.message}` : String(error);
}

// ---- the image ----------------------------------------------------------

const scene = new SceneView({
  canvas: $('scene'),
  placeholder: $('placeholder'),
  scale: $('colour-scale'),
  scaleBar: $('scale-bar'),
  scaleLabels: $('scale-labels'),
  scaleUnit: $('scale-unit'),
});

// The isotherm as the image colours it: its limits as numbers of the
// current scale, or null when it is off or its limits are not numbers.
function isothermForImage() {
  if (state.isothermMode !== 'enabled' || !state.limits) return null;
  const limits = {
    upper: Number(state.limits.upper),
    middle: Number(state.limits.middle),
    lower: Number(state.limits.lower),
  };
  return Object.values(limits).every(Number.isFinite) ? limits : null;
}

async function frameLoop() {
  const started = performance.now();
  let frame = null;
  try {
    frame = await api.getFrame();
  } catch {
    frame = null;
  }
  if (frame) {
    if (frame.width !== overlay.width || frame.height !== overlay.height) {
      overlay.setSize(frame.width, frame.height);
      $('image').style.aspectRatio = `${frame.width} / ${frame.height}`;
    }
    scene.draw(frame, state.scale, isothermForImage());
  } else {
    scene.showPlaceholder();
  }
  const elapsed = performance.now() - started;
  setTimeout(frameLoop, frame ? Math.max(0, kFrameEveryMs - elapsed) : kNoFrameSourceRetryMs);
}

// ---- zones --------------------------------------------------------------

const overlay = new Overlay($('overlay'), {
  onSpot: (x, y) => measureSpot(x, y),
  onRectangle: (rectangle) => openZoneForm(rectangle),
});

function zoneTitle(zone) {
  const detection = zone.detectionType === 'increase' ? 'rises by' : zone.detectionType;
  return `${zone.temperatureType} ${detection} ${zone.alarmTemperature} ${unit()} ` +
    `for ${zone.delayTime} s; columns ${zone.left}–${zone.right}, rows ${zone.top}–${zone.bottom}; ` +
    `emissivity ${Number(zone.emissivity) / 100}`;
}

function zoneRow(zone, reading) {
  const row = document.createElement('tr');
  row.dataset.id = zone.id;
  if (!zone.unknown) row.title = zoneTitle(zone);
  if (reading?.triggered) row.classList.add('alarm');
  const cells = [
    zone.name,
    reading?.average ?? '–',
    reading?.minimum ?? '–',
    reading?.maximum ?? '–',
    reading ? (reading.triggered ? 'ALARM' : 'no') : '–',
  ];
  const classes = ['name', 'average', 'minimum', 'maximum', 'triggered'];
  cells.forEach((text, i) => {
    const cell = document.createElement(i === 0 ? 'th' : 'td');
    if (i === 0) {
      cell.scope = 'row';
      const id = document.createElement('span');
      id.className = 'id';
      id.textContent = zone.id;
      cell.append(id, ' ');
    }
    cell.className = classes[i];
    cell.append(text);
    row.append(cell);
  });
  const remove = document.createElement('button');
  const confirming = state.confirming === zone.id;
  remove.type = 'button';
  remove.className = confirming ? 'remove confirm' : 'remove';
  remove.textContent = confirming ? 'Remove?' : 'Remove';
  remove.setAttribute('aria-label', `Remove zone ${zone.id} ${zone.name}`);
  remove.addEventListener('click', () => removeZone(zone, remove));
  const action = document.createElement('td');
  action.append(remove);
  row.append(action);
  return row;
}

function renderZones() {
  overlay.setZones(state.zones, state.status, unit());
  // Zones whose definition is unknown (no zone list from this camera) are
  // listed by their readings alone.
  const rows = [...state.zones];
  for (const id of state.status.keys()) {
    if (!rows.some((zone) => zone.id === id)) rows.push({ id, name: '', unknown: true });
  }
  rows.sort((a, b) => Number(a.id) - Number(b.id));
  const body = $('zone-table').tBodies[0];
  body.replaceChildren(...rows.map((zone) => zoneRow(zone, state.status.get(zone.id))));
  $('no-zones').hidden = state.zones.length > 0 || !state.zonesKnown;
  $('zone-table').dataset.unit = unit();
}

async function refreshZones() {
  try {
    state.zones = await api.getZones();
    state.zonesKnown = true;
    document.body.dataset.zonesLoaded = 'yes';
  } catch (error) {
    say('zones-message', `Zones cannot be read: ${explain(error)}`, 'error');
  }
  renderZones();
}

async function statusLoop() {
  try {
    state.status = await api.getZoneStatus();
    $('connection').textContent = 'live';
    $('connection').dataset.kind = 'ok';
    // A zone defined elsewhere: fetch its rectangle.
    if (state.zonesKnown && [...state.status.keys()].some((id) => !state.zones.some((z) => z.id === id))) {
      await refreshZones();
    }
  } catch (error) {
    $('connection').textContent = `no readings: ${explain(error)}`;
    $('connection').dataset.kind = 'error';
  }
  renderZones();
  setTimeout(statusLoop, kStatusEveryMs);
}

function freeSlot() {
  for (let id = 0; id < kZoneSlots; id++) {
    if (!state.zones.some((zone) => zone.id === String(id))) return String(id);
  }
  return '0';
}

function showReplaces() {
  const form = $('zone-form');
  const taken = state.zones.find((zone) => zone.id === form.elements.id.value);
  $('zone-replaces').hidden = !taken;
  $('zone-replaces').textContent = taken ? `Saving replaces zone ${taken.id} (${taken.name}).` : '';
}

function openZoneForm(rectangle) {
  const form = $('zone-form');
  const fields = form.elements;
  const id = freeSlot();
  fields.id.value = id;
  fields.name.value = `Zone${id}`;
  for (const side of ['left', 'right', 'top', 'bottom']) fields[side].value = rectangle[side];
  form.querySelector('.unit-text').textContent = unit();
  showReplaces();
  form.hidden = false;
  $('new-zone').hidden = true;
  say('zones-message', '');
  fields.name.focus();
  fields.name.select();
}

function closeZoneForm() {
  $('zone-form').hidden = true;
  $('new-zone').hidden = false;
  overlay.clearDraft();
}

async function saveZone(event) {
  event.preventDefault();
  const form = $('zone-form');
  const zone = Object.fromEntries(new FormData(form));
  say('zones-message', `Saving zone ${zone.id}…`, 'busy');
  try {
    await api.setZone(zone);
  } catch (error) {
    say('zones-message', `Zone not saved: ${explain(error)}`, 'error');
    return;
  }
  closeZoneForm();
  say('zones-message', `Zone ${zone.id} (${zone.name}) saved.`);
  await refreshZones();
}

async function removeZone(zone, button) {
  // The first press asks, the second removes.
  if (state.confirming !== zone.id) {
    state.confirming = zone.id;
    renderZones();
    setTimeout(() => {
      if (state.confirming !== zone.id) return;
      state.confirming = null;
      renderZones();
    }, kConfirmMs);
    return;
  }
  state.confirming = null;
  button.disabled = true;
  try {
    await api.removeZone(zone.id);
    say('zones-message', `Zone ${zone.id} (${zone.name}) removed.`);
  } catch (error) {
    say('zones-message', `Zone not removed: ${explain(error)}`, 'error');
  }
  await refreshZones();
}

// ---- spot ---------------------------------------------------------------

async function measureSpot(x, y) {
  const emissivity = $('emissivity').value;
  const request = ++state.spotRequests;
  state.spot = { x, y, text: null };
  overlay.setSpot(state.spot);
  $('spot-reading').textContent = `(${x}, ${y}): …`;
  say('spot-message', '');
  let text;
  try {
    text = `${await api.getSpotTemperature(x, y, emissivity)} ${unit()}`;
  } catch (error) {
    if (request !== state.spotRequests) return;
    state.spot.text = '?';
    overlay.setSpot(state.spot);
    $('spot-reading').textContent = `(${x}, ${y}): no reading`;
    say('spot-message', explain(error), 'error');
    return;
  }
  // Only the latest click is shown: the camera serves one spot at a time.
  if (request !== state.spotRequests) return;
  state.spot.text = text;
  overlay.setSpot(state.spot);
  $('spot-reading').textContent = `(${x}, ${y}): ${text}`;
  $('spot-reading').dataset.reading = text;
  say('spot-message', `at emissivity ${emissivity}`);
}

// ---- settings -------------------------------------------------------------

function showScale() {
  for (const input of document.querySelectorAll('input[name="scale"]')) {
    input.checked = state.scale !== null && isFahrenheit(state.scale) === (input.value === 'Fahrenheit');
  }
  document.body.dataset.scale = state.scale ?? '';
  for (const text of document.querySelectorAll('.unit-text')) text.textContent = unit();
  showLimits();
}

async function refreshScale() {
  try {
    const scale = await api.getTemperatureScale();
    if (scale !== state.scale) {
      state.scale = scale;
      showScale();
      renderZones();
    }
  } catch (error) {
    say('scale-message', `Scale unknown: ${explain(error)}`, 'error');
  }
}

async function chooseScale(event) {
  const unitWord = event.target.value;
  say('scale-message', `Switching to ${unitWord}…`, 'busy');
  try {
    await api.setTemperatureScale(unitWord);
  } catch (error) {
    say('scale-message', `Scale not changed: ${explain(error)}`, 'error');
    showScale();
    return;
  }
  say('scale-message', '');
  await refreshScale();
  // Readings and limits now come in the new scale.
  await Promise.all([refreshIsotherm(), refreshZones()]);
  state.status = await api.getZoneStatus().catch(() => new Map());
  renderZones();
}

function showLimits() {
  const stored = $('limits-stored');
  if (!state.limits) {
    stored.textContent = '';
    return;
  }
  const { upper, middle, lower } = state.limits;
  stored.textContent = `stored: ${lower} < ${middle} < ${upper} ${unit()}`;
  stored.dataset.upper = upper;
  stored.dataset.middle = middle;
  stored.dataset.lower = lower;
}

// Fills the limit fields with the stored limits, unless the user is
// editing them.
function fillLimitFields() {
  const form = $('limits-form');
  if (!state.limits || form.contains(document.activeElement) || form.dataset.edited === 'yes') return;
  for (const name of ['upper', 'middle', 'lower']) form.elements[name].value = state.limits[name];
}

async function refreshIsotherm() {
  try {
    const [limits, mode] = await Promise.all([api.getIsothermLimits(), api.getIsothermMode()]);
    state.limits = limits;
    state.isothermMode = mode;
    $('isotherm-enabled').checked = mode === 'enabled';
    showLimits();
    fillLimitFields();
  } catch (error) {
    say('isotherm-message', `Isotherm cannot be read: ${explain(error)}`, 'error');
  }
}

async function setLimits(event) {
  event.preventDefault();
  const form = $('limits-form');
  const { upper, middle, lower } = Object.fromEntries(new FormData(form));
  say('isotherm-message', 'Setting the limits…', 'busy');
  try {
    await api.setIsothermLimits(upper, middle, lower);
    say('isotherm-message', 'Limits set.');
    form.dataset.edited = 'no';
  } catch (error) {
    say('isotherm-message', `Limits not set: ${explain(error)}`, 'error');
  }
  await refreshIsotherm();
}

async function setMode(event) {
  const enabled = event.target.checked;
  say('isotherm-message', enabled ? 'Switching the isotherm on…' : 'Switching the isotherm off…', 'busy');
  try {
    await api.setIsothermMode(enabled);
    say('isotherm-message', enabled ? 'Isotherm on.' : 'Isotherm off.');
  } catch (error) {
    say('isotherm-message', `Isotherm not switched: ${explain(error)}`, 'error');
  }
  await refreshIsotherm();
}

async function settingsLoop() {
  await Promise.all([refreshScale(), refreshIsotherm(), refreshZones()]);
  setTimeout(settingsLoop, kSettingsEveryMs);
}

// ---- start ----------------------------------------------------------------

$('zone-form').addEventListener('submit', saveZone);
$('zone-form').elements.id.addEventListener('change', showReplaces);
$('zone-cancel').addEventListener('click', closeZoneForm);
$('new-zone').addEventListener('click', () => openZoneForm({ left: 0, right: 95, top: 0, bottom: 71 }));
$('spot-form').addEventListener('submit', (event) => event.preventDefault());
$('emissivity').addEventListener('change', () => {
  if (state.spot) measureSpot(state.spot.x, state.spot.y);
});
for (const input of document.querySelectorAll('input[name="scale"]')) {
  input.addEventListener('change', chooseScale);
}
$('isotherm-enabled').addEventListener('change', setMode);
$('limits-form').addEventListener('submit', setLimits);
$('limits-form').addEventListener('input', () => { $('limits-form').dataset.edited = 'yes'; });

settingsLoop();
statusLoop();
frameLoop();
