// The preference window as a page: shows the station's state, binds controls to
// preference keys, follows the live events and answers alerts.
"use strict";

const $ = (selector, root = document) => root.querySelector(selector);
const $$ = (selector, root = document) => Array.from(root.querySelectorAll(selector));

const page = {
  state: null,      // the last /api/state
  unlocked: false,  // every page opens locked
  alerts: [],       // pending alerts, oldest first
  chooser: null,    // the open folder chooser: { path, done }
};

// --- talking to the station ---

async function api(method, path, body) {
  const options = { method, headers: {} };
  if (body !== undefined) {
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body);
  }
  const response = await fetch(path, options);
  let answer = {};
  try { answer = await response.json(); } catch (e) { /* no body */ }
  if (!response.ok) throw new Error(answer.error || response.statusText);
  return answer;
}

// Fades an element out in steps of 0.1 every 50 ms and hides it once it is clear
// or the duration is over; shouldCancel() answering true stops the fade and keeps it.
function fadeAway(element, seconds = 1.0, shouldCancel = () => false) {
  if (seconds <= 0) return;
  const deadline = performance.now() + seconds * 1000;
  let opacity = Number(getComputedStyle(element).opacity);
  const timer = setInterval(() => {
    opacity = Math.max(0, opacity - 0.1);
    if (shouldCancel()) return clearInterval(timer);
    if (opacity > 0 && performance.now() < deadline) { element.style.opacity = opacity; return; }
    clearInterval(timer);
    element.hidden = true;
    element.style.opacity = "";
  }, 50);
}

function toast(text, isError) {
  const box = $("#toast");
  box.textContent = text;
  box.classList.toggle("error", !!isError);
  box.hidden = false;
  box.style.opacity = "";
  const shown = toast.shown = (toast.shown || 0) + 1;
  clearTimeout(toast.timer);
  // A newer message cancels the fade of the older one.
  toast.timer = setTimeout(() => fadeAway(box, 1.0, () => toast.shown !== shown), isError ? 6000 : 2500);
}

async function setPreference(key, value) {
  try {
    await api("PUT", "/api/defaults/" + encodeURIComponent(key), { value });
  } catch (error) {
    toast(error.message, true);
    showPreference(key);  // back to the stored value
  }
}

// --- the enable walk: tag -99 never changes, reveal buttons stay usable, -100 text follows ---

function viewSetEnabled(root, enable) {
  for (const control of $$("input, select, textarea, button", root)) {
    if (control.dataset.tag === "-99") continue;
    const image = (control.dataset.image || "").toLowerCase();
    if (image === "downloadreveal" || image === "revealnormal") continue;
    control.disabled = !enable;
    if (control.dataset.tag === "-100") control.style.color = enable ? "black" : "gray";
  }
}

async function setLocked(locked, fromClick) {
  page.unlocked = !locked;
  const lock = $("#lock");
  lock.classList.toggle("locked", locked);
  lock.setAttribute("aria-pressed", String(!locked));
  $("#lock-text").textContent = locked ? "Locked – click to unlock" : "Unlocked – click to lock";
  lock.title = locked ? "Unlock to change settings" : "Lock the settings";
  viewSetEnabled($("#window"), !locked);
  if (!fromClick) return;
  try {
    const answer = await api("POST", "/api/lock", { state: locked ? "off" : "on" });
    if (answer.sound) playSound(answer.sound);
  } catch (error) {
    toast(error.message, true);
  }
}

function playSound(name) {
  const audio = document.getElementById("sound-" + name);
  if (!audio) return;
  audio.currentTime = 0;
  audio.play().catch(() => { /* the browser refused sound before any click */ });
}

// --- showing state ---

function preferenceValue(key) {
  return page.state && page.state.defaults ? page.state.defaults[key] : undefined;
}

function showPreference(key) {
  const value = preferenceValue(key);
  for (const control of $$(`[data-key="${CSS.escape(key)}"]`)) {
    if (control === document.activeElement && control.type !== "checkbox") continue;
    if (control.type === "checkbox") control.checked = value === true;
    else if (control.dataset.path !== undefined) control.value = orvaValidPathTransformer(value ?? "");
    else control.value = value ?? "";
  }
  for (const shown of $$(`[data-show="${CSS.escape(key)}"]`)) {
    if (shown.dataset.empty === undefined) shown.dataset.empty = shown.textContent;
    shown.textContent = value !== null && value !== undefined && value !== "" ? value : shown.dataset.empty;
  }
  if (key === "prefLookupClass1.myKeys" || key === "prefLookupClass1.myValues") showLookup();
  if (key === "prefDailyScheduledTime2") showRelaunchTime();
  if (key === "prefUploadServerURL") showUploadSite();
  if (key === "prefDateFormatterTag" || key === "prefDateFormatterTag2") showDateChoosers();
}

function showLookup() {
  if ($("#lookup") === document.activeElement) return;
  const names = preferenceValue("prefLookupClass1.myKeys") || [];
  const values = preferenceValue("prefLookupClass1.myValues") || [];
  $("#lookup").value = names.map((name, i) => `${name} = ${values[i] ?? ""}`).join("\n");
}

function showRelaunchTime() {
  const stored = preferenceValue("prefDailyScheduledTime2");
  if (!stored) { $("#relaunch-time").value = ""; return; }
  const when = new Date(stored);
  $("#relaunch-time").value = String(when.getHours()).padStart(2, "0") + ":" + String(when.getMinutes()).padStart(2, "0");
}

function showUploadSite() {
  const title = (page.state && page.state.title) ? page.state.title.split(" ")[0] : "";
  $("#upload-site").textContent = orvaSiteTransformer(preferenceValue("prefUploadServerURL"), title);
}

const DATE_CHOICES = ["No daily sub-folder", "MM-dd-yyyy", "Short date", "Medium date", "Long date", "Full date", "My own format"];

function showDateChoosers() {
  for (const group of ["1", "2"]) {
    const select = $("#datepop" + group);
    if (!select.options.length)
      DATE_CHOICES.forEach((label, tag) => select.add(new Option(label, String(tag))));
    const tag = preferenceValue(group === "1" ? "prefDateFormatterTag" : "prefDateFormatterTag2");
    select.value = String(tag ?? 0);
  }
}

function cell(content) {
  const td = document.createElement("td");
  if (content instanceof Node) td.append(content); else td.textContent = content ?? "";
  return td;
}

function element(tag, properties = {}, dataset = {}) {
  const node = Object.assign(document.createElement(tag), properties);
  Object.assign(node.dataset, dataset);
  return node;
}

function pathField(key, toolTip) {
  return element("input", { readOnly: true, className: "path", title: toolTip || "" }, { key, path: "", tag: "-100" });
}

function validBox(key, toolTip) {
  return element("input", { type: "checkbox", disabled: true, title: toolTip || "" }, { key, tag: "-99" });
}

function revealButton(onClick) {
  return element("button", { textContent: "Show", title: "Show the folder on the station's screen", onclick: onClick },
                 { image: "RevealNormal" });
}

function renderCameras(cameras) {
  const body = $("#cameras tbody");
  body.replaceChildren();
  for (const camera of cameras) {
    const row = element("tr", {}, { camera: camera.index });
    const enable = element("input", { type: "checkbox", title: camera.enableTitle }, { key: camera.enableKey, custom: "" });
    enable.setAttribute("aria-label", camera.enableTitle);
    enable.onchange = () => api("POST", `/api/cameras/${camera.index}/enable`, { enabled: enable.checked })
      .catch((error) => { toast(error.message, true); showPreference(camera.enableKey); });
    const start = element("input", { type: "number", step: 1, min: 0, className: "number" }, { key: camera.startKey });
    const busy = element("span", { className: "spinner", title: "Watching this folder" }, { busy: "" });
    busy.hidden = !camera.busy;
    const choose = element("button", { textContent: "Choose…", onclick: () => openChooser(camera.chooserMessage, camera.pathKey,
      (path) => api("POST", `/api/cameras/${camera.index}/choose`, { path })) });
    const buttons = element("span", { className: "buttons" });
    buttons.append(choose, revealButton(() => api("POST", `/api/cameras/${camera.index}/reveal`, {}).catch((e) => toast(e.message, true))));
    row.append(cell(String(camera.index)), cell(pathField(camera.pathKey, camera.pathToolTip)),
               cell(validBox(camera.validKey, camera.validToolTip)), cell(enable), cell(start), cell(busy), cell(buttons));
    body.append(row);
  }
}

function renderFolders(folders) {
  const body = $("#folders tbody");
  body.replaceChildren();
  for (const folder of folders) {
    const row = element("tr", {}, { folder: folder.row });
    const enable = element("span", { className: "buttons" });
    if (folder.enableKey) {
      const box = element("input", { type: "checkbox", title: "Use the " + folder.label }, { key: folder.enableKey, custom: "" });
      box.onchange = () => api("POST", `/api/folders/${folder.row}/enable`, { enabled: box.checked })
        .catch((error) => { toast(error.message, true); showPreference(folder.enableKey); });
      enable.append(box);
    }
    if (folder.watches) {
      const busy = element("span", { className: "spinner", title: "Watching the hot folder" }, { hotBusy: "" });
      busy.hidden = !folder.running;
      enable.append(busy);
    }
    const choose = element("button", { textContent: "Choose…", onclick: () => openChooser("Please Select the " + folder.label, folder.pathKey,
      (path) => api("POST", `/api/folders/${folder.row}/choose`, { path })) });
    const clear = element("button", { textContent: "Clear", title: "Forget this folder", onclick: () =>
      api("POST", `/api/folders/${folder.row}/clear`, {}).catch((e) => toast(e.message, true)) });
    const buttons = element("span", { className: "buttons" });
    buttons.append(choose, clear, revealButton(() => api("POST", `/api/folders/${folder.row}/reveal`, {}).catch((e) => toast(e.message, true))));
    row.append(cell(folder.label), cell(folder.pathKey ? pathField(folder.pathKey) : ""),
               cell(folder.validKey ? validBox(folder.validKey, "If ON, Path Exists and is Valid. Otherwise, Path is Missing or Invalid.") : ""),
               cell(enable), cell(buttons));
    body.append(row);
  }
}

function showProgress(progress) {
  if (!progress) return;
  if (typeof progress.text === "string") $("#progress-text").textContent = progress.text;
  if (typeof progress.animating === "boolean") $("#progress-spinner").hidden = !progress.animating;
}

function showState(state) {
  page.state = state;
  if (state.title) { $("#title").textContent = state.title.split(",")[0]; document.title = state.title.split(",")[0]; }
  $("#version").textContent = (state.defaults && state.defaults.prefAppVersion) || "";
  renderCameras(state.cameras || []);
  renderFolders(state.folders || []);
  if (state.allWatchersTitle) $("#stop-all").textContent = state.allWatchersTitle;
  showProgress(state.progress);
  for (const key of Object.keys(state.defaults || {})) showPreference(key);
  showDateChoosers();
  page.alerts = state.alerts || [];
  showAlert();
  viewSetEnabled($("#window"), page.unlocked);
}

async function refreshState() {
  try { showState(await api("GET", "/api/state")); } catch (error) { toast(error.message, true); }
  refreshStatus();
}

async function refreshStatus() {
  try {
    const status = await api("GET", "/api/status");
    $("#status-done").textContent = status.doneToday;
    $("#status-hot").textContent = status.inHotFolder;
    $("#status-printed").textContent = status.printed;
    if (status.lastError) $("#status-error").textContent = status.lastError;
    // The health answer is 503 while the station needs someone; its body tells why.
    const health = await (await fetch("/api/health")).json();
    $("#status-disk").textContent = health.diskFree;
    $("#status-disk-cell").classList.toggle("attention", health.diskFull);
    $("#status-printer").textContent = health.printer;
    $("#status-prints-today").textContent = health.printsToday;
    $("#status-printer-cell").classList.toggle("attention", health.printerNeedsAttention);
  } catch (error) { /* the next refresh tries again */ }
}

// --- alerts: the first answer from any page wins, the others close ---

function showAlert() {
  const dialog = $("#alert-dialog");
  const alert = page.alerts[0];
  if (!alert) { if (dialog.open) dialog.close(); return; }
  if (dialog.open && Number(dialog.dataset.alertId) === alert.alertID) return;
  dialog.dataset.alertId = alert.alertID;
  $("#alert-title").textContent = alert.messageText;
  $("#alert-text").textContent = alert.informativeText;
  const buttons = $("#alert-buttons");
  buttons.replaceChildren();
  alert.buttons.forEach((title, index) => {
    const button = element("button", { textContent: title, className: index === 0 ? "primary" : "danger" });
    button.onclick = () => api("POST", `/api/alerts/${alert.alertID}/answer`, { button: index })
      .catch((error) => toast(error.message, true));
    buttons.append(button);
  });
  if (!dialog.open) dialog.showModal();
  buttons.firstChild.focus();
}

function closeAlert(alertID) {
  page.alerts = page.alerts.filter((alert) => alert.alertID !== alertID);
  const dialog = $("#alert-dialog");
  if (dialog.open && Number(dialog.dataset.alertId) === alertID) dialog.close();
  showAlert();
}

// --- the folder chooser ---

async function browse(query) {
  $("#chooser-error").textContent = "";
  try {
    const listing = await api("GET", "/api/browse?" + query);
    page.chooser.path = listing.path;
    $("#chooser-path").textContent = listing.path;
    $("#chooser-up").disabled = !listing.parent;
    $("#chooser-up").onclick = () => browse("path=" + encodeURIComponent(listing.parent));
    const list = $("#chooser-list");
    list.replaceChildren();
    if (!listing.folders.length) list.append(element("li", { className: "muted", textContent: "(no folders inside)" }));
    for (const name of listing.folders) {
      const item = element("li", { textContent: name, tabIndex: 0 });
      item.onclick = () => browse("path=" + encodeURIComponent(listing.path + "/" + name));
      list.append(item);
    }
    const roots = $("#chooser-roots");
    roots.replaceChildren();
    for (const root of listing.roots) {
      const item = element("li", { textContent: root, tabIndex: 0 });
      item.onclick = () => browse("path=" + encodeURIComponent(root));
      roots.append(item);
    }
  } catch (error) {
    $("#chooser-error").textContent = error.message;
  }
}

function openChooser(message, pathKey, done) {
  page.chooser = { path: null, done };
  $("#chooser-message").textContent = message;
  $("#chooser-new").value = "";
  $("#chooser").showModal();
  browse("key=" + encodeURIComponent(pathKey || ""));
}

// --- live events ---

function connectEvents() {
  const events = new EventSource("/api/events");
  events.onopen = () => { $("#connection").textContent = "live"; $("#connection").className = "connection live"; refreshState(); };
  events.onerror = () => { $("#connection").textContent = "reconnecting…"; $("#connection").className = "connection lost"; };
  const on = (name, handler) => events.addEventListener(name, (event) => handler(JSON.parse(event.data)));
  on("progress", (progress) => { showProgress(progress); if (page.state) page.state.progress = progress; });
  on("thumbnail", (thumbnail) => { const image = $("#progress-image"); image.src = thumbnail.url; image.alt = thumbnail.imagePath; image.hidden = false; });
  on("watcher", (change) => {
    if (change.hotFolder || change.all) for (const spinner of $$("[data-hot-busy]")) spinner.hidden = !change.running;
    for (const spinner of $$("[data-busy]")) {
      const index = Number(spinner.closest("tr").dataset.camera);
      if (change.all || change.index === index) spinner.hidden = !change.running;
    }
  });
  on("defaults", (change) => {
    if (!page.state) return;
    page.state.defaults[change.key] = change.value;
    showPreference(change.key);
  });
  on("alert", (alert) => {
    if (!page.alerts.some((known) => known.alertID === alert.alertID)) page.alerts.push(alert);
    showAlert();
    refreshStatus();
  });
  on("alertClosed", (closed) => { closeAlert(closed.alertID); refreshStatus(); });
  on("beep", () => playSound("beep"));
  on("allWatchers", (change) => { $("#stop-all").textContent = change.title; });
  on("printed", () => refreshStatus());
  on("raise", () => { window.focus(); document.title = "▶ " + document.title.replace(/^▶ /, ""); });
  on("resync", () => refreshState());
}

// --- controls ---

function bindControls() {
  $("#lock").onclick = () => setLocked(page.unlocked, true);
  // Every bound control, also those of rows built later: its change goes to the station.
  $("#window").addEventListener("change", (event) => {
    const control = event.target;
    const key = control.dataset.key;
    if (!key || control.dataset.custom !== undefined) return;
    let value;
    if (control.type === "checkbox") value = control.checked;
    else if (control.type === "number") {
      if (control.value === "") value = null;
      else value = Number(control.step) % 1 === 0 ? parseInt(control.value, 10) : Number(control.value);
    } else value = control.value;
    setPreference(key, value);
  });
  for (const select of $$("select[data-group]")) {
    select.onchange = () => api("POST", "/api/dateformat", { sender: "datepop" + select.dataset.group, popup: true, tag: Number(select.value) })
      .catch((error) => toast(error.message, true));
  }
  for (const button of $$("[data-apply]")) {
    button.onclick = async () => {
      const input = button.parentElement.querySelector("input");
      await setPreference(input.dataset.key, input.value);
      api("POST", "/api/dateformat", { sender: button.dataset.apply, popup: false }).catch((error) => toast(error.message, true));
    };
  }
  $("#lookup").onchange = () => {
    const names = [], values = [];
    for (const line of $("#lookup").value.split("\n")) {
      if (!line.trim()) continue;
      const at = line.indexOf("=");
      names.push((at < 0 ? line : line.slice(0, at)).trim());
      values.push(at < 0 ? "" : line.slice(at + 1).trim());
    }
    setPreference("prefLookupClass1.myKeys", names);
    setPreference("prefLookupClass1.myValues", values);
  };
  $("#relaunch-time").onchange = () => {
    const text = $("#relaunch-time").value;
    if (!text) return setPreference("prefDailyScheduledTime2", null);
    const [hours, minutes] = text.split(":").map(Number);
    const when = new Date();
    when.setHours(hours, minutes, 0, 0);
    setPreference("prefDailyScheduledTime2", when.toISOString().replace(/\.\d+Z$/, "Z"));
  };
  $("#stop-all").onclick = () => api("POST", "/api/actions/stopAll", {}).then((answer) => { $("#stop-all").textContent = answer.title; })
    .catch((error) => toast(error.message, true));
  $("#relaunch").onclick = () => api("POST", "/api/actions/relaunch", {}).then(() => toast("Relaunching…"))
    .catch((error) => toast(error.message, true));
  $("#switch").onclick = () => api("POST", "/api/actions/switchToController", {}).catch((error) => toast(error.message, true));
  $("#quit").onclick = () => api("POST", "/api/actions/specialQuit", {}).catch((error) => toast(error.message, true));

  $("#chooser-cancel").onclick = () => $("#chooser").close();
  $("#chooser-ok").onclick = async () => {
    try {
      await page.chooser.done(page.chooser.path);
      $("#chooser").close();
    } catch (error) {
      $("#chooser-error").textContent = error.message;
    }
  };
  $("#chooser-create").onclick = async () => {
    try {
      const created = await api("POST", "/api/browse/create", { parent: page.chooser.path, name: $("#chooser-new").value });
      $("#chooser-new").value = "";
      browse("path=" + encodeURIComponent(created.path));
    } catch (error) {
      $("#chooser-error").textContent = error.message;
    }
  };
  // An alert is answered by a button, never dismissed with Escape.
  $("#alert-dialog").addEventListener("cancel", (event) => event.preventDefault());
}

bindControls();
setLocked(true, false);
connectEvents();
setInterval(refreshStatus, 5000);
