"""A small X client for the program checks, through libX11 and ctypes:
the top-level windows and their titles, and WM_DELETE_WINDOW sent to one,
as a window manager's close button sends it."""
import ctypes
import ctypes.util

_x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_x.XOpenDisplay.restype = ctypes.c_void_p
_x.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x.XDefaultRootWindow.restype = ctypes.c_ulong
_x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x.XInternAtom.restype = ctypes.c_ulong
_x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                          ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                          ctypes.POINTER(ctypes.c_uint)]
_x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
_x.XFree.argtypes = [ctypes.c_void_p]
_x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
_x.XFlush.argtypes = [ctypes.c_void_p]


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int),
                ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
                ("screen", ctypes.c_void_p)]


_x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_XWindowAttributes)]


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


# Windows come and go while the client looks at them: a request on a window
# that has just gone fails, and is ignored rather than ending the process.
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
_x.XSetErrorHandler.argtypes = [ctypes.c_void_p]
_x.XSetErrorHandler(ctypes.cast(_ERROR_HANDLER, ctypes.c_void_p))

_CLIENT_MESSAGE = 33
_IS_VIEWABLE = 2


class Display:
    def __init__(self, name):
        self._d = _x.XOpenDisplay(name.encode())
        if not self._d:
            raise RuntimeError("cannot open display " + name)

    def close(self):
        _x.XCloseDisplay(self._d)

    def top_levels(self):
        """(id, title, width, height) of each mapped child of the root window."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        out = []
        if not _x.XQueryTree(self._d, _x.XDefaultRootWindow(self._d), ctypes.byref(root), ctypes.byref(parent),
                             ctypes.byref(children), ctypes.byref(count)):
            return out
        ids = [children[i] for i in range(count.value)]
        if children:
            _x.XFree(children)
        for w in ids:
            attrs = _XWindowAttributes()
            if not _x.XGetWindowAttributes(self._d, w, ctypes.byref(attrs)) or attrs.map_state != _IS_VIEWABLE:
                continue
            name = ctypes.c_char_p()
            title = None
            if _x.XFetchName(self._d, w, ctypes.byref(name)) and name.value is not None:
                title = name.value.decode("latin-1")
                _x.XFree(name)
            out.append((w, title, attrs.width, attrs.height))
        return out

    def delete_window(self, window):
        """WM_DELETE_WINDOW in a WM_PROTOCOLS client message to the window."""
        e = _XEvent()
        e.xclient.type = _CLIENT_MESSAGE
        e.xclient.window = window
        e.xclient.message_type = _x.XInternAtom(self._d, b"WM_PROTOCOLS", 0)
        e.xclient.format = 32
        e.xclient.data[0] = _x.XInternAtom(self._d, b"WM_DELETE_WINDOW", 0)
        e.xclient.data[1] = 0  # CurrentTime
        _x.XSendEvent(self._d, window, 0, 0, ctypes.byref(e))
        _x.XFlush(self._d)
