# Sorts the proportional set size of processes by what their pages map. Input: for each process a
# line "kind KIND" followed by its /proc/PID/smaps; -v exe=PATH names our executable. Output: one line
# "KIND CLASS kB" for each kind of process and class of mapping, processes of one kind summed.
#
# The classes go by the path of the mapped file, first match wins:
#   own code   the program itself: our executable, its window layer and its web extension, Chromium's
#              binary and its libraries, surf's binary
#   WebKit     libwebkit2gtk, libjavascriptcoregtk and the helper programs WebKit runs
#   GL         the OpenGL/EGL stack: libglvnd, Mesa's driver, LLVM (which Mesa's software driver
#              compiles with) and what only they use
#   fonts      FreeType, Fontconfig, HarfBuzz and the font files and caches
#   speech     the Flite voices that WebKit links for speech synthesis
#   media      GStreamer and the codecs it loads
#   ICU        ICU's libraries and data
#   GTK/GLib   GTK, GDK, GLib/GIO, Pango, Cairo, pixman, ATK/AT-SPI and the X client libraries
#   C/C++      the C and C++ runtime
#   libraries  every other shared library
#   data       anonymous memory: heaps, stacks, the JavaScript heap, painted buffers (memfd, shm)
#   files      every other mapped file (locale archive, icon and MIME caches, ...)
function class_of(path) {
    if (path == "" || path ~ /^\[/ || path ~ /^\/memfd:/ || path ~ /^\/dev\/shm\// || path ~ /^\/SYSV/ ||
        path ~ /\(deleted\)$/)
        return "data"
    if ((exe != "" && path == exe) || path ~ /\/libquorvane-shell\.so$/ || path ~ /\/webkit-extensions\// ||
        path ~ /^\/usr\/lib\/chromium\// || path ~ /\/bin\/surf$/)
        return "own-code"
    if (path ~ /libwebkit2gtk|libjavascriptcoregtk|\/webkit2gtk-[0-9.]+\//)
        return "WebKit"
    if (path ~ /\/lib(EGL|GL|GLX|GLdispatch|GLESv[12]|glapi|gbm|drm|epoxy|LLVM|gallium|xshmfence|z3|edit|vulkan|sensors|elf|xcb-dri[23]|xcb-present|xcb-sync|xcb-glx)[-_.]/ ||
        path ~ /\/dri\//)
        return "GL"
    if (path ~ /lib(freetype|fontconfig|harfbuzz|graphite2|woff2)|\.(ttf|otf|ttc|pfb|pcf|pcf\.gz)$|\/fontconfig\//)
        return "fonts"
    if (path ~ /lib(flite|spiel|espeak)/)
        return "speech"
    if (path ~ /libgst|\/gstreamer-|lib(orc|vpx|dav1d|opus|vorbis|ogg|aom|avcodec|avformat|avutil)[-_.]/)
        return "media"
    if (path ~ /libicu/)
        return "ICU"
    if (path ~ /lib(gtk|gdk|glib|gio|gobject|gmodule|gthread|pango|cairo|pixman|atk|atspi|X[a-z0-9]*|xcb|xkbcommon|dbus|fribidi|thai|datrie|epoxy)[-_.]/)
        return "GTK/GLib"
    if (path ~ /\/(libc|libm|libstdc\+\+|libgcc_s|ld-linux-x86-64|libpthread|libdl|librt)[-_.]/)
        return "C/C++"
    if (path ~ /\.so(\.[0-9]+)*$/)
        return "libraries"
    return "files"
}

$1 == "kind" && NF == 2 { kind = $2; next }
# A mapping's header: address range, permissions, offset, device, inode, then the path, which may hold
# spaces.
$1 ~ /^[0-9a-f]+-[0-9a-f]+$/ {
    path = $0
    for (i = 1; i <= 5; i++)
        sub(/^[^ ]+ +/, "", path)
    if (NF < 6)
        path = ""
    class = class_of(path)
    next
}
$1 == "Pss:" { kb[kind, class] += $2; kinds[kind] = 1; classes[class] = 1 }
END {
    for (k in kinds)
        for (c in classes)
            if ((k, c) in kb)
                print k, c, kb[k, c]
}
