// The transfer page: lists a folder of the device, opens folders, downloads, deletes and
// uploads. Names are only ever placed in the page as text.
(function () {
  'use strict';

  var dirEncoded = document.body.getAttribute('data-dir') || '';
  if (dirEncoded.indexOf('%%') === 0) dirEncoded = '';
  dirEncoded = dirEncoded.replace(/^\/+|\/+$/g, '');

  // The key of the address typed in now lives in the cookie the server set; keep it out
  // of the address bar and the history.
  if (window.location.search.indexOf('key=') >= 0 && window.history.replaceState) {
    window.history.replaceState(null, '', window.location.pathname);
  }

  // ---- the listing: [{'path':'..','name':'..', 'id':0,'icon':'x.png'},...], read by hand.
  function parseListing(text) {
    var i = 0, n = text.length;
    function fail(what) { throw new Error('listing: ' + what + ' at ' + i); }
    function ws() { while (i < n && /\s/.test(text[i])) i++; }
    function expect(c) { ws(); if (text[i] !== c) fail('expected ' + c); i++; }
    function str() {
      ws();
      if (text[i] !== "'") fail('expected a string');
      i++;
      var out = '';
      while (i < n && text[i] !== "'") {
        var c = text[i++];
        if (c === '\\') {
          var e = text[i++];
          if (e === 'u') {
            var hex = text.substr(i, 4);
            if (!/^[0-9A-Fa-f]{4}$/.test(hex)) fail('bad escape');
            out += String.fromCharCode(parseInt(hex, 16));
            i += 4;
          } else if (e === 'n') out += '\n';
          else if (e === 't') out += '\t';
          else if (e === undefined) fail('open escape');
          else out += e;
        } else {
          out += c;
        }
      }
      if (i >= n) fail('open string');
      i++;
      return out;
    }
    function num() {
      ws();
      var m = /^-?\d+/.exec(text.substr(i, 20));
      if (!m) fail('expected a number');
      i += m[0].length;
      return parseInt(m[0], 10);
    }
    var items = [];
    expect('[');
    ws();
    if (text[i] === ']') { i++; return items; }
    for (;;) {
      expect('{');
      var item = {};
      for (;;) {
        var key = str();
        expect(':');
        ws();
        item[key] = text[i] === "'" ? str() : num();
        ws();
        if (text[i] === ',') { i++; continue; }
        expect('}');
        break;
      }
      items.push(item);
      ws();
      if (text[i] === ',') { i++; continue; }
      expect(']');
      break;
    }
    return items;
  }

  // Bytes of a name that are not UTF-8 arrive as \uDC80-\uDCFF; they go back into a URL
  // as that byte, and show as a replacement character.
  function encodeSegment(s) {
    var out = '', run = '';
    for (var k = 0; k < s.length; k++) {
      var c = s.charCodeAt(k);
      if (c >= 0xDC80 && c <= 0xDCFF && !(k > 0 && s.charCodeAt(k - 1) >= 0xD800 && s.charCodeAt(k - 1) <= 0xDBFF)) {
        out += encodeURIComponent(run) + '%' + (c - 0xDC00).toString(16).toUpperCase();
        run = '';
      } else {
        run += s[k];
      }
    }
    return out + encodeURIComponent(run);
  }
  function urlOfPath(path) {
    return path.split('/').map(encodeSegment).join('/');
  }
  function shown(s) {
    return s.replace(/[\uDC80-\uDCFF]/g, function (m, off, all) {
      var prev = off > 0 ? all.charCodeAt(off - 1) : 0;
      return prev >= 0xD800 && prev <= 0xDBFF ? m : '\uFFFD';
    });
  }
  function decodeShown(seg) {
    try { return decodeURIComponent(seg); } catch (e) { return seg.replace(/%[0-9A-Fa-f]{2}/g, '\uFFFD'); }
  }

  var list = document.getElementById('list');
  var status = document.getElementById('status');
  var deleteStatus = document.getElementById('deleteStatus');

  // A refusal's own words (plain text from the device), after its status.
  function refusal(xhr) {
    return /^text\/plain/.test(xhr.getResponseHeader('Content-Type') || '') ? ' ' + xhr.responseText.trim() : '';
  }

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function renderCrumbs() {
    var nav = document.getElementById('crumbs');
    nav.textContent = '';
    var home = el('a', null, 'Documents');
    home.href = '/';
    nav.appendChild(home);
    if (!dirEncoded) return;
    var acc = '';
    dirEncoded.split('/').forEach(function (seg) {
      acc += '/' + seg;
      nav.appendChild(el('span', 'sep', '/'));
      var a = el('a', null, decodeShown(seg));
      a.href = acc + '/';
      nav.appendChild(a);
    });
  }

  function render(items) {
    list.textContent = '';
    if (items.length === 0) {
      list.appendChild(el('li', 'empty', 'This folder is empty.'));
      return;
    }
    items.forEach(function (item) {
      var li = el('li', 'entry');
      var isFolder = item.icon === 'file-folder.png';
      var icon = el('img', 'icon');
      icon.alt = '';
      icon.src = '/file_icon/' + encodeURIComponent(item.icon);
      var a = el('a', 'name', shown(item.name));
      if (isFolder) {
        a.href = '/' + urlOfPath(item.path) + '/';
        li.setAttribute('data-kind', 'folder');
      } else {
        a.href = '/' + urlOfPath(item.path);
        a.setAttribute('download', shown(item.name));
        li.setAttribute('data-kind', 'file');
      }
      var del = el('button', 'delete');
      del.type = 'button';
      del.title = 'Delete';
      var x = el('img');
      x.src = '/edit_delete.png';
      x.alt = 'Delete';
      del.appendChild(x);
      del.addEventListener('click', function () { remove(item); });
      li.appendChild(icon);
      li.appendChild(a);
      li.appendChild(del);
      list.appendChild(li);
    });
  }

  function load() {
    var xhr = new XMLHttpRequest();
    xhr.open('GET', '/LIST.action/' + dirEncoded);
    xhr.onload = function () {
      if (xhr.status !== 200) {
        // Nothing is known of the folder now: no entries, and not "empty" either.
        status.textContent = 'This folder cannot be listed (' + xhr.status + ').' + refusal(xhr);
        list.textContent = '';
        return;
      }
      try {
        render(parseListing(xhr.responseText));
        status.textContent = '';
        document.body.setAttribute('data-loaded', String(Date.now()));
      } catch (e) {
        status.textContent = 'The listing could not be read.';
      }
    };
    xhr.onerror = function () { status.textContent = 'The device does not answer.'; };
    xhr.send();
  }

  function remove(item) {
    if (!window.confirm('Delete "' + shown(item.name) + '"?')) return;
    var xhr = new XMLHttpRequest();
    xhr.open('POST', '/DELETE.action?file=' + urlOfPath(item.path));
    deleteStatus.textContent = '';
    xhr.onload = function () {
      // A refusal says what stayed and why, as plain text.
      if (xhr.status !== 200)
        deleteStatus.textContent = 'The delete failed (' + xhr.status + ').' + refusal(xhr);
      load();
    };
    xhr.onerror = function () { deleteStatus.textContent = 'The delete did not reach the device.'; };
    xhr.send();
  }

  var form = document.getElementById('uploadForm');
  var input = document.getElementById('files');
  var bar = document.getElementById('bar');
  var progress = document.getElementById('progress');
  var progressText = document.getElementById('progressText');
  form.addEventListener('submit', function (ev) {
    ev.preventDefault();
    var files = input.files;
    if (!files || files.length === 0) { progressText.textContent = 'Choose one or more files first.'; return; }
    var data = new FormData();
    for (var k = 0; k < files.length; k++) data.append('file', files[k], files[k].name);
    var xhr = new XMLHttpRequest();
    xhr.open('POST', '/UPLOAD.action');
    progress.hidden = false;
    bar.style.width = '0%';
    xhr.upload.onprogress = function (e) {
      if (!e.lengthComputable) return;
      var pct = Math.floor(e.loaded * 100 / e.total);
      bar.style.width = pct + '%';
      progressText.textContent = 'Uploading ' + files.length + ' file(s): ' + pct + '%';
    };
    xhr.onload = function () {
      bar.style.width = '100%';
      // A refusal says which files were not stored and why, as plain text.
      var why = xhr.status !== 200 ? refusal(xhr) : '';
      progressText.textContent = xhr.status === 200 ? 'Uploaded ' + files.length + ' file(s).'
                                                    : 'The upload failed (' + xhr.status + ').' + why;
      form.reset();
      load();
    };
    xhr.onerror = function () { progressText.textContent = 'The upload was interrupted.'; };
    xhr.send(data);
  });

  renderCrumbs();
  load();
})();
