#include "document/work_folder_journal.h"

namespace mv {

thread_local TRecordJournal::Found TRecordJournal::lastFound;

}  // namespace mv
