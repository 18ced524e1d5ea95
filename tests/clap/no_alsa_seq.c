/* An ALSA sequencer with nothing on it, preloaded into Qtractor.
 *
 * Qtractor refuses to start its audio engine unless it can open the ALSA
 * sequencer, and a machine without sound hardware or the kernel's snd-seq
 * (a container, CI) has none. This stands in for every call Qtractor makes
 * on a sequencer handle: there are no other clients, ports and queues are
 * made without complaint, nothing ever arrives and what is sent goes
 * nowhere. Calls on plain info structs (sizes, getters, setters) stay
 * ALSA's own. Qtractor's audio engine, JACK and the plugins are untouched. */

#define _GNU_SOURCE
#include <alsa/asoundlib.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static struct { int ports; } sequencer; /* the handle handed out; ALSA never sees it */

/* Only Qtractor needs it: its children (the plugin's web view helper and
   WebKit's processes) start without it. */
__attribute__ ((constructor)) static void notForChildren (void) { unsetenv ("LD_PRELOAD"); }

int snd_seq_open (snd_seq_t** handle, const char* name, int streams, int mode)
{
    (void) name; (void) streams; (void) mode;
    *handle = (snd_seq_t*) &sequencer;
    return 0;
}
int snd_seq_close (snd_seq_t* s) { (void) s; return 0; }
int snd_seq_set_client_name (snd_seq_t* s, const char* name) { (void) s; (void) name; return 0; }
int snd_seq_client_id (snd_seq_t* s) { (void) s; return 128; }

/* One descriptor, a pipe nobody writes to: never ready, so a poll() on it
   waits out its timeout and a notifier on it never fires. */
static int quietPipe[2] = { -1, -1 };
int snd_seq_poll_descriptors_count (snd_seq_t* s, short events) { (void) s; (void) events; return 1; }
int snd_seq_poll_descriptors (snd_seq_t* s, struct pollfd* pfds, unsigned int space, short events)
{
    (void) s;
    if (space < 1)
        return 0;
    if (quietPipe[0] < 0 && pipe2 (quietPipe, O_CLOEXEC) != 0)
        return -errno;
    pfds[0].fd = quietPipe[0];
    pfds[0].events = events;
    pfds[0].revents = 0;
    return 1;
}

int snd_seq_get_any_client_info (snd_seq_t* s, int c, snd_seq_client_info_t* i) { (void) s; (void) c; (void) i; return -ENOENT; }
int snd_seq_query_next_client (snd_seq_t* s, snd_seq_client_info_t* i) { (void) s; (void) i; return -ENOENT; }
int snd_seq_get_any_port_info (snd_seq_t* s, int c, int p, snd_seq_port_info_t* i) { (void) s; (void) c; (void) p; (void) i; return -ENOENT; }
int snd_seq_query_next_port (snd_seq_t* s, snd_seq_port_info_t* i) { (void) s; (void) i; return -ENOENT; }
int snd_seq_query_port_subscribers (snd_seq_t* s, snd_seq_query_subscribe_t* q) { (void) s; (void) q; return -ENOENT; }
int snd_seq_get_port_info (snd_seq_t* s, int p, snd_seq_port_info_t* i) { (void) s; (void) p; (void) i; return 0; }
int snd_seq_set_port_info (snd_seq_t* s, int p, snd_seq_port_info_t* i) { (void) s; (void) p; (void) i; return 0; }

int snd_seq_create_simple_port (snd_seq_t* s, const char* name, unsigned int caps, unsigned int type)
{
    (void) s; (void) name; (void) caps; (void) type;
    return sequencer.ports++;
}
int snd_seq_delete_simple_port (snd_seq_t* s, int p) { (void) s; (void) p; return 0; }
int snd_seq_subscribe_port (snd_seq_t* s, snd_seq_port_subscribe_t* u) { (void) s; (void) u; return 0; }
int snd_seq_unsubscribe_port (snd_seq_t* s, snd_seq_port_subscribe_t* u) { (void) s; (void) u; return 0; }

int snd_seq_alloc_queue (snd_seq_t* s) { (void) s; return 0; }
int snd_seq_free_queue (snd_seq_t* s, int q) { (void) s; (void) q; return 0; }
int snd_seq_control_queue (snd_seq_t* s, int q, int t, int v, snd_seq_event_t* e) { (void) s; (void) q; (void) t; (void) v; (void) e; return 0; }
/* A queue that stays at time zero: Qtractor corrects MIDI drift only once both clocks have run. */
int snd_seq_get_queue_status (snd_seq_t* s, int q, snd_seq_queue_status_t* st)
{
    (void) s; (void) q;
    memset (st, 0, snd_seq_queue_status_sizeof());
    return 0;
}
int snd_seq_get_queue_tempo (snd_seq_t* s, int q, snd_seq_queue_tempo_t* t)
{
    (void) s; (void) q;
    memset (t, 0, snd_seq_queue_tempo_sizeof());
    return 0;
}
int snd_seq_set_queue_tempo (snd_seq_t* s, int q, snd_seq_queue_tempo_t* t) { (void) s; (void) q; (void) t; return 0; }
int snd_seq_set_queue_timer (snd_seq_t* s, int q, snd_seq_queue_timer_t* t) { (void) s; (void) q; (void) t; return 0; }

int snd_seq_event_output (snd_seq_t* s, snd_seq_event_t* e) { (void) s; (void) e; return 0; }
int snd_seq_event_output_direct (snd_seq_t* s, snd_seq_event_t* e) { (void) s; (void) e; return 0; }
int snd_seq_event_input (snd_seq_t* s, snd_seq_event_t** e) { (void) s; *e = NULL; return -EAGAIN; }
int snd_seq_event_input_pending (snd_seq_t* s, int f) { (void) s; (void) f; return 0; }
int snd_seq_drain_output (snd_seq_t* s) { (void) s; return 0; }
int snd_seq_drop_output (snd_seq_t* s) { (void) s; return 0; }
int snd_seq_drop_input (snd_seq_t* s) { (void) s; return 0; }
int snd_seq_remove_events (snd_seq_t* s, snd_seq_remove_events_t* r) { (void) s; (void) r; return 0; }
