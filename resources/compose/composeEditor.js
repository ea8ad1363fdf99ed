// The compose editor's glue, in our isolated world: the page's own scripts are off. It keeps the
// body editable, notes the first change, splits cited quotations on Return, turns the signature
// typed into into ordinary text, and answers the view's calls on window.__tbvCompose.
(function () {
  if (window.__tbvCompose) return;
  var tbv = window.__tbvCompose = {};
  // generation: how many times the view settled the content (a load's own insertions are no
  // change); a change reported under an older one arrives late and is no change of the user's.
  var bridge = null, changed = false, generation = 0, objectCount = -1, pasteQuote = null;

  function withBridge(f) {
    if (window.__tbvChannelObjects) f(window.__tbvChannelObjects.tbvCompose);
    else (window.__tbvChannelWaiters = window.__tbvChannelWaiters || []).push(function (o) { f(o.tbvCompose); });
  }
  withBridge(function (b) { bridge = b; if (changed) b.contentChanged(generation); countObjects(); });

  function log(text) { if (bridge) bridge.log(text); }
  function markChanged() {
    if (changed) return;
    changed = true;
    if (bridge) bridge.contentChanged(generation);
  }
  function countObjects() {
    var n = document.getElementsByTagName('object').length; // a live list: no walk of the document
    if (n !== objectCount) { objectCount = n; if (bridge) bridge.objectCount(n); }
  }
  function hasObject(nodes) {
    for (var i = 0; i < nodes.length; ++i) {
      var n = nodes[i];
      if (n.nodeType === 1 && (n.nodeName === 'OBJECT' || n.__tbvObject || n.getElementsByTagName('object').length)) return true;
    }
    return false;
  }
  function hasPartPicture(nodes) {
    for (var i = 0; i < nodes.length; ++i) {
      var n = nodes[i];
      if (n.nodeType !== 1) continue;
      var list = n.nodeName === 'IMG' ? [n] : n.getElementsByTagName('img');
      for (var k = 0; k < list.length; ++k) if (/^x-tbv-message:/i.test(list[k].getAttribute('src') || '')) return true;
    }
    return false;
  }
  function setUpObjects(root) {
    if (!window.__tbvSetUpPluginObject) return;
    var list = root.nodeName === 'OBJECT' ? [root] : root.getElementsByTagName('object');
    for (var i = 0; i < list.length; ++i) window.__tbvSetUpPluginObject(list[i]);
  }
  function within(node, selector) {
    if (node.nodeType !== 1) return [];
    var list = Array.prototype.slice.call(node.querySelectorAll(selector));
    if (node.matches(selector)) list.unshift(node);
    return list;
  }
  // An object and the box that shows it are in the document together or not at all. The editor
  // deletes, cuts and undoes whichever of the two the user's selection held; a quotation split or
  // an undo that moves them is over by now, so only what stayed out for good counts.
  function keepPairs(node) {
    within(node, '.tbv-attachment').forEach(function (box) {
      var o = box.__tbvObject;
      if (!o) return;
      if (!box.isConnected && o.isConnected) o.remove();
      else if (box.isConnected && !o.isConnected) box.parentNode.insertBefore(o, box.nextSibling);
    });
    within(node, 'object').forEach(function (o) {
      var box = o.__tbvBox;
      if (!box) return;
      if (!o.isConnected && box.isConnected) box.remove();
      else if (o.isConnected && !box.isConnected) o.parentNode.insertBefore(box, o);
    });
  }
  // A file put in (pasted, dropped or attached) leaves the caret behind it, as pasted text does, so
  // that the next key goes after it. The engine cannot place the caret there before the object's box
  // is shown, so that waits for the box, unless the user has moved the caret meanwhile.
  var caretWait = null;
  function caretBehind(o) {
    var sel = getSelection();
    var r = sel.rangeCount ? sel.getRangeAt(0) : null;
    caretWait = { object: o, node: r && r.startContainer, offset: r && r.startOffset };
    if (o.__tbvBox) boxShown(o.__tbvBox);
  }
  function boxShown(box) {
    var w = caretWait;
    if (!w || box.__tbvObject !== w.object) return;
    caretWait = null;
    var sel = getSelection();
    var r = sel.rangeCount ? sel.getRangeAt(0) : null;
    if (!r || !r.collapsed || r.startContainer !== w.node || r.startOffset !== w.offset || !w.object.isConnected) return;
    var c = document.createRange();
    c.setStartAfter(w.object);
    c.collapse(true);
    sel.removeAllRanges();
    sel.addRange(c);
  }
  // Only records that add or remove elements are looked at, so typing costs nothing here.
  new MutationObserver(function (records) {
    var touched = false, pictures = false;
    records.forEach(function (r) {
      if (hasPartPicture(r.addedNodes) || hasPartPicture(r.removedNodes)) pictures = true;
      for (var i = 0; i < r.removedNodes.length; ++i) keepPairs(r.removedNodes[i]);
      for (var k = 0; k < r.addedNodes.length; ++k) {
        keepPairs(r.addedNodes[k]);
        if (caretWait) within(r.addedNodes[k], '.tbv-attachment').forEach(boxShown);
      }
      if (hasObject(r.addedNodes)) {
        touched = true;
        for (var j = 0; j < r.addedNodes.length; ++j) if (r.addedNodes[j].nodeType === 1) setUpObjects(r.addedNodes[j]);
      } else if (hasObject(r.removedNodes)) touched = true;
    });
    if (touched) { markChanged(); countObjects(); }
    if (pictures && bridge) bridge.picturesChanged();
  }).observe(document.documentElement, { childList: true, subtree: true });

  document.addEventListener('input', markChanged, true);

  function anchorElement() {
    var sel = getSelection();
    if (!sel.rangeCount) return null;
    var n = sel.getRangeAt(0).startContainer;
    return n.nodeType === 1 ? n : n.parentNode;
  }
  function citeAncestor() {
    var found = null;
    for (var e = anchorElement(); e && e !== document.body; e = e.parentNode)
      if (e.nodeName === 'BLOCKQUOTE' && (e.getAttribute('type') || '').toLowerCase() === 'cite') found = e;
    return found;
  }
  function isBlank(node) {
    return !node.textContent.replace(/[\s\u00a0]/g, '').length && !(node.querySelector && node.querySelector('img,object'));
  }
  function placeCaret(node, offset) {
    var r = document.createRange();
    r.setStart(node, offset);
    r.collapse(true);
    var sel = getSelection();
    sel.removeAllRanges();
    sel.addRange(r);
  }
  // Return inside a quotation ends it at the caret: the rest goes into a second quotation below a
  // new, unquoted line.
  function splitQuote(q) {
    var sel = getSelection();
    var r = sel.getRangeAt(0);
    r.deleteContents();
    var tail = document.createRange();
    tail.setStart(r.startContainer, r.startOffset);
    tail.setEnd(q, q.childNodes.length);
    var rest = q.cloneNode(false);
    rest.appendChild(tail.extractContents());
    var line = document.createElement('div');
    line.appendChild(document.createElement('br'));
    q.parentNode.insertBefore(line, q.nextSibling);
    if (!isBlank(rest)) line.parentNode.insertBefore(rest, line.nextSibling);
    if (isBlank(q)) q.remove();
    placeCaret(line, 0);
  }
  // Whether the caret touches an object or its box: the engine's own new paragraph there copies
  // the box's picture into the text.
  function besideObject(r) {
    var n = r.startContainer, off = r.startOffset;
    var el = n.nodeType === 1 ? n : n.parentNode;
    if (el && el.closest && el.closest('.tbv-attachment')) return true;
    var before = n.nodeType === 1 ? n.childNodes[off - 1] : (off === 0 ? n.previousSibling : null);
    var after = n.nodeType === 1 ? n.childNodes[off] : (off === n.length ? n.nextSibling : null);
    return [before, after].some(function (x) {
      return x && x.nodeType === 1 && (x.nodeName === 'OBJECT' || x.classList.contains('tbv-attachment'));
    });
  }
  // A line break after the object, with the caret on the new line.
  function breakAfterObject(r) {
    r = outOfBoxes(r);
    var br = document.createElement('br');
    r.insertNode(br);
    var next = br.nextSibling;
    if (!next || (next.nodeType === 1 && /^(DIV|P|BLOCKQUOTE)$/.test(next.nodeName)))
      br.parentNode.insertBefore(document.createElement('br'), br.nextSibling); // the new line's own
    var c = document.createRange();
    c.setStartAfter(br);
    c.collapse(true);
    var sel = getSelection();
    sel.removeAllRanges();
    sel.addRange(c);
  }
  document.addEventListener('keydown', function (e) {
    if (e.key !== 'Enter' || e.shiftKey || e.isComposing) return;
    var q = citeAncestor();
    if (!q) {
      var sel = getSelection();
      if (!sel.rangeCount || !besideObject(sel.getRangeAt(0))) return;
      e.preventDefault();
      breakAfterObject(sel.getRangeAt(0));
      markChanged();
      return;
    }
    e.preventDefault();
    splitQuote(q);
    markChanged();
    log('New Line inserted in Quoted Content');
  }, true);
  // Typing into the signature makes it the user's own text: another signature no longer replaces it.
  document.addEventListener('beforeinput', function (e) {
    if (!/^insert/.test(e.inputType)) return;
    for (var n = anchorElement(); n && n !== document.body; n = n.parentNode) {
      if (n.nodeName === 'DIV') { if (n.id === 'x-tbv-signature') n.removeAttribute('id'); break; }
    }
  }, true);
  // A click on an object's box selects it, as a picture is selected (and marks it so), and Delete or
  // Backspace then take it out of the message. The editor's own deletion of such a selection is not
  // to be trusted: it may leave the box and delete the text next to it instead.
  var pickedBox = null;
  function pick(box) {
    if (pickedBox && pickedBox !== box) pickedBox.classList.remove('tbv-picked');
    pickedBox = box;
    if (box) box.classList.add('tbv-picked');
  }
  document.addEventListener('click', function (e) {
    var box = e.target && e.target.closest ? e.target.closest('.tbv-attachment') : null;
    if (!box || !editable(box.parentNode)) return;
    var r = document.createRange();
    r.selectNode(box);
    var sel = getSelection();
    sel.removeAllRanges();
    sel.addRange(r);
    pick(box);
  }, true);
  document.addEventListener('selectionchange', function () {
    if (!pickedBox) return;
    var sel = getSelection();
    if (!sel.rangeCount || sel.isCollapsed || !sel.getRangeAt(0).intersectsNode(pickedBox)) pick(null);
  });
  // The box and its object go through the editor's own delete command, so that Undo brings the
  // file back. Where the command takes more than them (other files, a line break between two
  // lines) it is undone and tried again between two marks; the DOM takes them out only where that
  // fails too, and Undo cannot bring them back then.
  function elementCount(n) { return n.nodeType === 1 ? 1 + n.getElementsByTagName('*').length : 0; }
  var edits = 0; // the editor's changes: a command that changed nothing is not to be undone
  document.addEventListener('input', function () { ++edits; }, true);
  function select(r) {
    var sel = getSelection();
    sel.removeAllRanges();
    sel.addRange(r);
  }
  function removedAlone(box, o, remove) {
    var oElements = o && o.isConnected ? elementCount(o) : 0, oText = o && o.isConnected ? o.textContent.length : 0;
    var elements = document.body.getElementsByTagName('*').length - elementCount(box) - oElements;
    var text = document.body.textContent.length - box.textContent.length - oText;
    var before = edits;
    if (!remove() || edits === before) return false;
    var left = o && o.isConnected;
    if (!box.isConnected && document.body.getElementsByTagName('*').length === elements + (left ? oElements : 0) &&
        document.body.textContent.length === text + (left ? oText : 0))
      return true;
    document.execCommand('undo', false, null);
    return false;
  }
  document.addEventListener('keydown', function (e) {
    if ((e.key !== 'Delete' && e.key !== 'Backspace') || !pickedBox || !pickedBox.isConnected) return;
    e.preventDefault();
    var box = pickedBox, o = box.__tbvObject;
    pick(null);
    var pair = o && o.isConnected && box.nextSibling === o, r;
    var done = pair && removedAlone(box, o, function () {
      r = document.createRange();
      r.setStartBefore(box);
      r.setEndAfter(o);
      select(r);
      return document.execCommand('delete', false, null);
    });
    if (!done) {
      // The command moves a position beside a box or a hidden object to where it reaches over the
      // next box or the line's end; one inside a zero-width character on each side stays put.
      // Emptied afterwards, the two marks stay in the text as the place Undo puts the file back.
      var left = document.createTextNode('\u200b'), right = document.createTextNode('\u200b');
      box.parentNode.insertBefore(left, box);
      var last = pair ? o : box;
      last.parentNode.insertBefore(right, last.nextSibling);
      done = removedAlone(box, o, function () {
        r = document.createRange();
        r.setStart(left, 1);
        r.setEnd(right, 0);
        select(r);
        return document.execCommand('delete', false, null);
      });
      if (done) {
        left.data = right.data = '';
        r = document.createRange();
        r.setStart(right, 0);
        select(r);
      } else {
        left.remove();
        right.remove();
      }
    }
    if (!done && box.isConnected) {
      r = document.createRange();
      r.setStartBefore(box);
      r.collapse(true);
      box.remove(); // its object follows (keepPairs)
      select(r);
    }
    markChanged();
  }, true);
  // Links inside the editor are text to edit, never places to go.
  document.addEventListener('click', function (e) {
    for (var n = e.target; n && n.nodeType === 1; n = n.parentNode)
      if (n.nodeName === 'A') { e.preventDefault(); return; }
  }, true);

  function editable(node) {
    var e = node && (node.nodeType === 1 ? node : node.parentNode);
    return !!e && e.isContentEditable;
  }
  // A position inside an object's box moves behind the object.
  function outOfBoxes(r) {
    var e = r.startContainer.nodeType === 1 ? r.startContainer : r.startContainer.parentNode;
    var box = e && e.closest ? e.closest('.tbv-attachment') : null;
    if (box) { r.setStartAfter(box.__tbvObject || box); r.collapse(true); }
    return r;
  }
  function ensureSelection() {
    var sel = getSelection();
    if (sel.rangeCount && document.body && document.body.contains(sel.getRangeAt(0).startContainer)) {
      var r = outOfBoxes(sel.getRangeAt(0));
      if (editable(r.startContainer)) { sel.removeAllRanges(); sel.addRange(r); return r; }
    }
    if (!document.body) return null;
    placeCaret(document.body, 0);
    return sel.getRangeAt(0);
  }
  // Where the caret was when the editor last had the keyboard: a dialog (the Attach panel) takes
  // the keyboard, and a window manager may hand it back to the window after the files went in.
  var focusedCaret = null, heldCaret = null;
  function usable(r) {
    return !!r && r.startContainer.isConnected && document.body && document.body.contains(r.startContainer) &&
        editable(r.startContainer);
  }
  document.addEventListener('selectionchange', function () {
    var sel = getSelection();
    if (document.hasFocus() && sel.rangeCount && usable(sel.getRangeAt(0))) focusedCaret = sel.getRangeAt(0).cloneRange();
  });
  function signatures() { return Array.prototype.slice.call(document.querySelectorAll('[id="x-tbv-signature"]')); }
  function breaks(n) { var f = document.createDocumentFragment(); for (var i = 0; i < n; ++i) f.appendChild(document.createElement('br')); return f; }

  tbv.insertHTML = function (html, where, id, before, after) {
    var body = document.body;
    if (!body) return false;
    if (where !== 0 && where !== 1) { log('*** bad cursor location'); return false; }
    var div = document.createElement('div');
    if (id) div.id = id;
    div.innerHTML = html || '';
    if (where === 0) {
      body.insertBefore(breaks(after), body.firstChild);
      body.insertBefore(div, body.firstChild);
      body.insertBefore(breaks(before), body.firstChild);
    } else {
      body.appendChild(breaks(before));
      body.appendChild(div);
      body.appendChild(breaks(after));
    }
    markChanged();
    return true;
  };
  tbv.moveCursor = function (placement) {
    var body = document.body;
    if (!body) return true;
    if (placement !== 100 && placement !== 101) {
      var sig = document.getElementById('x-tbv-signature');
      if (sig) {
        var r = document.createRange();
        r.setStartBefore(sig);
        r.collapse(true);
        var sel = getSelection();
        sel.removeAllRanges();
        sel.addRange(r);
        sel.modify('move', 'backward', 'character');
        sel.modify('move', 'backward', 'character');
        return true;
      }
    }
    placeCaret(body, 0);
    return placement === 100 || placement === 101;
  };
  tbv.setSignature = function (html, clear, placement) {
    var existing = signatures();
    if (clear) existing.forEach(function (s) { s.removeAttribute('id'); });
    if (!clear && existing.length) {
      existing[0].innerHTML = html;
      markChanged();
    } else {
      tbv.insertHTML(html, placement === 100 ? 0 : 1, 'x-tbv-signature', 2, html ? 1 : 0);
    }
    return tbv.moveCursor(placement);
  };
  tbv.insertAtSelection = function (html) {
    var r = ensureSelection();
    if (!r) return false;
    var before = Array.prototype.slice.call(document.getElementsByTagName('object'));
    function newObjects() {
      return Array.prototype.filter.call(document.getElementsByTagName('object'), function (o) {
        return before.indexOf(o) < 0;
      });
    }
    var wanted = document.createElement('template');
    wanted.innerHTML = html;
    // (Only markup of objects alone: text the command put in is not to go in twice.)
    var brings = wanted.content.textContent.trim() ? 0 : wanted.content.querySelectorAll('object').length;
    // The command refuses a position next to an object's box (not editable), and on an empty line
    // beside an object it may leave the new one out: the DOM puts it there then.
    if (!document.execCommand('insertHTML', false, html) || newObjects().length < brings) {
      r = ensureSelection();
      var t = document.createElement('template');
      t.innerHTML = html;
      var last = t.content.lastChild;
      r.deleteContents();
      r.insertNode(t.content);
      if (last) { r.setStartAfter(last); r.collapse(true); }
      var sel = getSelection();
      sel.removeAllRanges();
      sel.addRange(r);
    }
    var added = newObjects();
    if (added.length) caretBehind(added[added.length - 1]);
    markChanged();
    return true;
  };
  // Keeps the caret for insertObjects: the selection while the editor has the keyboard, else
  // where it last had it (live ranges follow the text's changes meanwhile).
  tbv.rememberCaret = function () {
    var sel = getSelection();
    var now = sel.rangeCount ? sel.getRangeAt(0) : null;
    heldCaret = document.hasFocus() && usable(now) ? now.cloneRange() : usable(focusedCaret) ? focusedCaret.cloneRange() :
        usable(now) ? now.cloneRange() : null;
    return !!heldCaret;
  };
  // Several objects in one go, in order, each behind the one before: at the remembered caret with
  // atHeld, else at the selection.
  tbv.insertObjects = function (list, atHeld) {
    var held = atHeld ? heldCaret : null;
    if (atHeld) heldCaret = null;
    if (usable(held)) {
      var sel = getSelection();
      sel.removeAllRanges();
      sel.addRange(held);
    }
    var n = 0;
    list.forEach(function (html) { if (tbv.insertAtSelection(html)) ++n; });
    return n;
  };
  tbv.insertText = function (text) {
    if (!ensureSelection()) return false;
    document.execCommand('insertText', false, text);
    return true;
  };
  tbv.caretAt = function (x, y) {
    var r = document.caretRangeFromPoint(x, y);
    if (!r || !document.body.contains(r.startContainer)) return false;
    r = outOfBoxes(r);
    var sel = getSelection();
    sel.removeAllRanges();
    sel.addRange(r);
    return true;
  };
  tbv.addLink = function (url) {
    var r = ensureSelection();
    if (!r) return false;
    var text = r.toString() || url;
    var span = document.createElement('span');
    var a = document.createElement('a');
    a.setAttribute('href', url);
    a.textContent = text;
    span.appendChild(a);
    r.deleteContents();
    r.insertNode(span);
    r.setStartAfter(span);
    r.collapse(true);
    var sel = getSelection();
    sel.removeAllRanges();
    sel.addRange(r);
    markChanged();
    return true;
  };
  tbv.beginPasteAsQuotation = function () {
    var r = ensureSelection();
    if (!r) return false;
    var q = document.createElement('blockquote');
    q.setAttribute('type', 'cite');
    q.className = 'tbv-paste-as-quotation';
    var dot = document.createTextNode('.');
    q.appendChild(dot);
    r.deleteContents();
    r.insertNode(q);
    var s = document.createRange();
    s.selectNodeContents(q);
    var sel = getSelection();
    sel.removeAllRanges();
    sel.addRange(s);
    pasteQuote = q;
    return true;
  };
  tbv.endPasteAsQuotation = function () {
    var q = pasteQuote;
    pasteQuote = null;
    if (!q || !q.isConnected) return false;
    // The line after the quotation, where the caret goes.
    var line = document.createElement('div');
    line.appendChild(document.createElement('br'));
    q.parentNode.insertBefore(line, q.nextSibling);
    placeCaret(line, 0);
    markChanged();
    return true;
  };
  tbv.applyFont = function (family, px) {
    if (!ensureSelection()) return false;
    document.execCommand('styleWithCSS', false, true);
    if (family) document.execCommand('fontName', false, family);
    if (px > 0) {
      // The command knows only seven sizes: mark the selection with the largest, then set pixels.
      document.execCommand('fontSize', false, '7');
      Array.prototype.forEach.call(document.querySelectorAll('span[style*="xxx-large"], font[size="7"]'), function (e) {
        e.style.fontSize = px + 'px';
        e.removeAttribute('size');
      });
    }
    return true;
  };
  tbv.applyColor = function (color) {
    if (!ensureSelection()) return false;
    document.execCommand('styleWithCSS', false, true);
    document.execCommand('foreColor', false, color);
    return true;
  };
  // An object's size in bytes as text, or null when it says none. An original's part forwarded or
  // taken up again says its size as the viewer does, in a PARAM; one not downloaded yet says none.
  function sizeOf(o) {
    var s = o.getAttribute('size');
    if (!s) {
      var p = o.querySelector('param[name="size" i]');
      s = p ? p.getAttribute('value') : null;
    }
    return s || null;
  }
  // An original's picture forwarded or taken up again shows as a picture, not as an object, and goes
  // with the message all the same: its size is asked for once and kept here, out of the document.
  var pictureSizes = {};
  function partPictures() {
    return Array.prototype.filter.call(document.images, function (i) {
      return /^x-tbv-message:/i.test(i.getAttribute('src') || '');
    });
  }
  tbv.objectBytes = function () {
    var total = 0;
    Array.prototype.forEach.call(document.getElementsByTagName('object'), function (o) {
      var s = sizeOf(o);
      if (s && /^\d+$/.test(s)) total += parseInt(s, 10);
    });
    var counted = {};
    partPictures().forEach(function (i) {
      var src = i.getAttribute('src');
      if (counted[src] || !(src in pictureSizes)) return;
      counted[src] = true; // one part, however often it is shown
      total += pictureSizes[src];
    });
    return total;
  };
  // The src of each message part shown without a size, once.
  tbv.partsWithoutSize = function () {
    var out = [];
    Array.prototype.forEach.call(document.getElementsByTagName('object'), function (o) {
      var src = o.getAttribute('src') || '';
      if (/^x-tbv-message:/i.test(src) && sizeOf(o) === null && out.indexOf(src) < 0) out.push(src);
    });
    partPictures().forEach(function (i) {
      var src = i.getAttribute('src');
      if (!(src in pictureSizes) && out.indexOf(src) < 0) out.push(src);
    });
    return out;
  };
  tbv.setPartSize = function (src, bytes) {
    Array.prototype.forEach.call(document.getElementsByTagName('object'), function (o) {
      if (o.getAttribute('src') === src && sizeOf(o) === null) o.setAttribute('size', String(bytes));
    });
    if (partPictures().some(function (i) { return i.getAttribute('src') === src; })) pictureSizes[src] = bytes;
    return true;
  };
  tbv.objectCount = function () { objectCount = -1; countObjects(); return objectCount; };
  tbv.takeChanged = function (settle) { var c = changed; changed = false; if (settle) ++generation; return c; };
  // The document without the plug-ins' presentation; with clean, the signature area loses its id
  // and internal links are unwrapped in the live document too.
  tbv.html = function (clean) {
    if (clean) {
      signatures().forEach(function (s) { s.removeAttribute('id'); });
      Array.prototype.slice.call(document.querySelectorAll('a[href]')).forEach(function (a) {
        if (!/^x-tbv-/i.test(a.getAttribute('href'))) return;
        while (a.firstChild) a.parentNode.insertBefore(a.firstChild, a);
        a.remove();
      });
    }
    var copy = document.documentElement.cloneNode(true);
    // The plug-ins' boxes and our own style sheet are the editor's, not the message's.
    Array.prototype.slice.call(copy.querySelectorAll('.tbv-attachment, head link')).forEach(function (b) { b.remove(); });
    Array.prototype.forEach.call(copy.getElementsByTagName('object'), function (o) { o.removeAttribute('style'); });
    var body = copy.querySelector('body');
    if (body) {
      body.removeAttribute('contenteditable');
      body.removeAttribute('spellcheck');
    }
    return copy.outerHTML;
  };
  // The cited quotations inside el that no other quotation inside el holds.
  function outerQuotes(el) {
    var inEl = el.nodeName === 'BLOCKQUOTE' ? el : null;
    return Array.prototype.filter.call(el.querySelectorAll('blockquote[type="cite"]'), function (q) {
      return q.parentElement.closest('blockquote[type="cite"]') === inEl;
    });
  }
  // el's text as shown, each line of a cited quotation marked with "> " (">>" one level deeper).
  function quotedText(el) {
    var text = el.innerText, out = '', from = 0;
    outerQuotes(el).forEach(function (q) {
      var inner = q.innerText, at = text.indexOf(inner, from);
      if (!inner || at < 0) return;
      var lines = quotedText(q).replace(/\n+$/, '').split('\n');
      out += text.substring(from, at) + lines.map(function (l) {
        return l.charAt(0) === '>' ? '>' + l : '> ' + l;
      }).join('\n') + '\n';
      from = at + inner.length;
    });
    return out + text.substring(from);
  }
  tbv.text = function () {
    var boxes = Array.prototype.slice.call(document.querySelectorAll('.tbv-attachment'));
    boxes.forEach(function (b) { b.style.display = 'none'; });
    var text = quotedText(document.body);
    boxes.forEach(function (b) { b.style.display = ''; });
    return text;
  };
})();
