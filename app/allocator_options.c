/* jemalloc reads these at its start (MALLOC_CONF in the environment still wins).
 * The crawl grows the heap by some megabytes in a second, and first touches of
 * 4 KiB pages cost a fault each (a dear one in a virtual machine): on transparent
 * huge pages the crawl takes about a fifth less time and processor. One arena for
 * all threads keeps the huge pages' unused tails from multiplying: with an arena a
 * thread the idle program would hold over 100 MiB more, with one 5-15 MiB. */
const char* malloc_conf = "narenas:1,thp:always";
