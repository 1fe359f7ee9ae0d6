/* jemalloc reads these at its start (MALLOC_CONF in the environment still wins).
 * One arena for all threads: an arena a thread holds more memory for nothing
 * the crawl gains. Transparent huge pages as the system sets them (thp:default):
 * forced on ("thp:always") they spared some page faults on an 8-connection crawl
 * but held 11 MiB more idle, made the window's heartbeat later under load, and
 * on a system whose huge pages are "madvise" with defrag "madvise" a fault in
 * such a region may compact memory synchronously, in the window's thread too.
 * Thread caches keep blocks up to 64 KiB (32 KiB by default): a page's text is
 * mostly such a block, and one that went back to the arena each time made the
 * search a third slower. They keep 4 of each large size (20 by default): each
 * connection's thread holds its own. The small sizes keep their default length:
 * shorter ones (16) held less on an 8-connection crawl only with the fetch
 * threads' own caches as they were, and made the reopen of a million pages
 * 3.1-3.8 s instead of 2.4-2.8 s (its listers and its taking thread allocate
 * every link). */
const char* malloc_conf = "narenas:1,thp:default,tcache_max:65536,tcache_nslots_large:4";
