"""The events of a trace as the trace readers see them, from trc_decode's
listing: thread switches set the thread; a time marker's time goes to the
next event (modulo 2**32) and the marker right after a kept one (a drain's
pause) is dropped."""


def listing_events(lines):
    """(kind, thread, id, time) per event line; id is 0 but for calls and user events."""
    out = []
    thread, pending, last_marker = 0, 0, False
    for line in lines:
        w = line.split()
        if len(w) < 2 or not w[0].isdigit():
            continue
        kind = w[1]
        d = int(w[-1][1:]) if w[-1].startswith("+") else 0
        if kind == "switch":
            thread = int(w[2])
            continue
        if kind == "marker":
            if last_marker:
                last_marker = False
            else:
                pending = (pending + d) & 0xFFFFFFFF
                last_marker = True
            continue
        last_marker = False
        t = (pending + d) & 0xFFFFFFFF
        pending = 0
        out.append((kind, thread, int(w[2]) if kind in ("call", "user") else 0, t))
    return out
