/* Opens the face in WebKitGTK as the application does (software rendering,
   no compositing), with a stand-in bridge streaming hot live data at 30 a
   second, so the page process's CPU can be read from outside.
   usage: webkit-cpu FILE-URL SECONDS */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <stdlib.h>
#include <stdio.h>

/* Stands in for the backend object: listeners for tqState are kept and called every 33 ms, while
   events the page emits are dropped. scopePos steps by 37 and wraps at 256, so 222 is followed by
   3. __fps stays 0 until ten seconds of frames have been counted. */
static const char *bridge =
  "(function(){var l=[];window.__JUCE__={backend:{emitEvent:function(){},addEventListener:function(id,fn){if(id==='tqState')l.push(fn);}}};"
  "var n=0;function wave(a,ph){var w=[];for(var i=0;i<256;i++)w.push(Math.tanh(a*Math.sin(i/256*6*Math.PI+ph)));return w;}"
  "setInterval(function(){var d={p:{drive:36,tone:100,mix:60,out:0,bypass:false},x:{type:'meter',live:true,inPk:1,outPk:0.9,heat:12,autoGain:0.3,"
  "scopeIn:wave(1,n*0.3),scopeOut:wave(4,n*0.3),scopePos:(n++*37)%256}};l.forEach(function(f){f(d);});},33);"
  /* animation frames counted from 5 s to 15 s */
  "var f=0,t0=0;window.__fps=0;function c(t){if(t>5000&&!t0){t0=t;f=0;}f++;if(t0&&t-t0>=10000&&!window.__fps)window.__fps=f/((t-t0)/1000);requestAnimationFrame(c);}"
  "requestAnimationFrame(c);})();";

/* Runs once the script's value is back. A failed evaluation gives NULL and prints nothing, but the
   main loop still ends. */
static void done(GObject *o, GAsyncResult *r, gpointer p) {
  (void)p;
  JSCValue *v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(o), r, NULL);
  if (v) {
    printf("animation frames: %.1f a second\n", jsc_value_to_double(v));
    fflush(stdout);
  }
  gtk_main_quit();
}

/* Only starts the evaluation; the loop must keep running until done() receives the answer.
   Returning G_SOURCE_REMOVE makes the timer fire once. */
static gboolean quit(gpointer view) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), "window.__fps", -1, NULL, NULL, NULL, done, NULL);
  return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  gtk_init(&argc, &argv);
  WebKitUserContentManager *ucm = webkit_user_content_manager_new();
  /* Added before loading and injected at document start, so the page's own scripts already find
     window.__JUCE__. */
  webkit_user_content_manager_add_script(ucm, webkit_user_script_new(bridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL));
  GtkWidget *view = webkit_web_view_new_with_user_content_manager(ucm);
  WebKitSettings *s = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_allow_file_access_from_file_urls(s, TRUE);
  GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 900, 560);
  gtk_container_add(GTK_CONTAINER(win), view);
  gtk_widget_show_all(win);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  /* Counts from the load request, whereas the script counts on the page's clock up to about 15 s.
     SECONDS needs some margin above that, or the printed rate is 0. */
  g_timeout_add_seconds(atoi(argv[2]), quit, view);
  gtk_main();
  return 0;
}
