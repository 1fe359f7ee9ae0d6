/* jemalloc reads these at its start (MALLOC_CONF in the environment still wins).
 * One arena for all threads: an arena a thread holds more memory for nothing
 * the crawl gains. Transparent huge pages as the system sets them (thp:default):
 * forced on ("thp:always") they spared some page faults on an 8-connection crawl
 * but held 11 MiB more idle, made the window's heartbeat later under load, and
 * on a system whose huge pages are "madvise" with defrag "madvise" a fault in
 * such a region may compact memory synchronously, in the window's thread too. */
const char* malloc_conf = "narenas:1,thp:default";
