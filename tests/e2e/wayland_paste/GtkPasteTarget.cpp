// A GTK 3 window with two entries that a scan is pasted into, reporting on stdout what its entries
// received, one line each, in the words of the Qt target (qv_paste_target):
//   READY                       the window has the keyboard focus, entry 1 focused
//   FOCUS <entry>               the focus moved to entry 1 or 2 (0: elsewhere)
//   TEXT <entry> <hex> <ns>     an entry's text changed (hex of UTF-8; ns: steady clock)
//   SUBMIT <entry> <hex> <ns>   Return was pressed in an entry, with its text at that moment
//   KEY <entry> <keyval>        a key press reached an entry (GDK keyval, hex)
// Commands on stdin: CLEAR (empties both entries, focuses entry 1; CLEARED), QUIT.
// With --clear-on-submit, entry 1 is emptied after each SUBMIT. Built only where GTK's headers are.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

GtkWidget* entries[2];
bool clearOnSubmit = false;
bool ready = false;

GtkEntry* AsEntry(gpointer widget) {
    return reinterpret_cast<GtkEntry*>(widget);
}

template <typename F> GCallback Callback(F* function) {
    return reinterpret_cast<GCallback>(function);
}

// Changing an entry's text from here is not a paste: its change is not reported.
void SetTextQuietly(GtkWidget* entry, const char* text);

long long NowNs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now); /* std::chrono::steady_clock on Linux */
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void Say(const char* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int Number(GtkWidget* widget) {
    return widget == entries[0] ? 1 : widget == entries[1] ? 2 : 0;
}

void SayText(const char* what, GtkWidget* entry) {
    const char* text = gtk_entry_get_text(AsEntry(entry));
    GString* line = g_string_new(nullptr);
    g_string_append_printf(line, "%s %d ", what, Number(entry));
    if (*text == '\0') {
        g_string_append_c(line, '-');
    }
    for (const char* c = text; *c != '\0'; ++c) {
        g_string_append_printf(line, "%02x", static_cast<unsigned>(static_cast<unsigned char>(*c)));
    }
    g_string_append_printf(line, " %lld", NowNs());
    Say(line->str);
    g_string_free(line, TRUE);
}

void OnChanged(GtkEditable* editable, gpointer) {
    SayText("TEXT", reinterpret_cast<GtkWidget*>(editable));
}

void SetTextQuietly(GtkWidget* entry, const char* text) {
    const auto match = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_FUNC);
    g_signal_handlers_block_matched(entry, match, 0, 0, nullptr, reinterpret_cast<gpointer>(&OnChanged),
                                    nullptr);
    gtk_entry_set_text(AsEntry(entry), text);
    g_signal_handlers_unblock_matched(entry, match, 0, 0, nullptr, reinterpret_cast<gpointer>(&OnChanged),
                                      nullptr);
}

void OnActivate(GtkEntry* entry, gpointer) {
    GtkWidget* widget = reinterpret_cast<GtkWidget*>(entry);
    SayText("SUBMIT", widget);
    if (clearOnSubmit) {
        SetTextQuietly(widget, "");
    }
}

gboolean OnKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer) {
    char line[64];
    std::snprintf(line, sizeof line, "KEY %d %x", Number(widget), event->keyval);
    Say(line);
    return FALSE;
}

void OnFocus(GtkWindow*, GtkWidget* widget, gpointer) {
    if (ready) {
        char line[32];
        std::snprintf(line, sizeof line, "FOCUS %d", Number(widget));
        Say(line);
    }
}

/* Ready once the compositor has given the window the keyboard and entry 1 holds the focus. */
gboolean CheckReady(gpointer window) {
    if (gtk_window_is_active(reinterpret_cast<GtkWindow*>(window)) && gtk_widget_has_focus(entries[0])) {
        ready = true;
        Say("READY");
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

gboolean OnStdin(GIOChannel* channel, GIOCondition condition, gpointer) {
    gchar* line = nullptr;
    if ((condition & G_IO_IN) == 0 ||
        g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    g_strchomp(line);
    if (std::strcmp(line, "CLEAR") == 0) {
        for (GtkWidget* entry : entries) {
            SetTextQuietly(entry, "");
        }
        gtk_widget_grab_focus(entries[0]);
        Say("CLEARED");
    } else if (std::strcmp(line, "QUIT") == 0) {
        gtk_main_quit();
    }
    g_free(line);
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    for (int i = 1; i < argc; ++i) {
        clearOnSubmit = clearOnSubmit || std::strcmp(argv[i], "--clear-on-submit") == 0;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(reinterpret_cast<GtkWindow*>(window), "GTK paste target");
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_container_add(reinterpret_cast<GtkContainer*>(window), box);
    for (int i = 0; i < 2; ++i) {
        entries[i] = gtk_entry_new();
        gtk_box_pack_start(reinterpret_cast<GtkBox*>(box), entries[i], FALSE, FALSE, 0);
        g_signal_connect(entries[i], "changed", Callback(&OnChanged), nullptr);
        g_signal_connect(entries[i], "activate", Callback(&OnActivate), nullptr);
        g_signal_connect(entries[i], "key-press-event", Callback(&OnKeyPress), nullptr);
    }
    g_signal_connect(window, "set-focus", Callback(&OnFocus), nullptr);
    g_signal_connect(window, "destroy", Callback(&gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(entries[0]);

    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnStdin, nullptr);
    g_timeout_add(20, CheckReady, window);
    gtk_main();
    return 0;
}
