/* jemalloc reads these at its start (MALLOC_CONF in the environment still wins).
 * One arena for all threads: an arena a thread holds more memory for nothing
 * the crawl gains. Transparent huge pages as the system sets them (thp:default):
 * forced on ("thp:always") they spared some page faults on an 8-connection crawl
 * but held 11 MiB more idle, made the window's heartbeat later under load, and
 * on a system whose huge pages are "madvise" with defrag "madvise" a fault in
 * such a region may compact memory synchronously, in the window's thread too.
 * Short thread caches: each connection's thread holds its own, and at the
 * default lengths (up to 200 blocks of a small size, 20 of a large one) eight
 * connections held about 2 MiB more than one on a 10,000-page crawl, for no
 * time the crawl or the window could measure. Blocks up to 64 KiB are cached
 * (32 KiB by default): a page's text is mostly such a block, and one that went
 * back to the arena each time made the search a third slower. */
const char* malloc_conf = "narenas:1,thp:default,tcache_max:65536,tcache_nslots_small_max:16,tcache_nslots_large:4";
