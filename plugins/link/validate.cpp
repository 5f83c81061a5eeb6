// The record check both exports make before using the host's record.
#include "link/link.h"
#include "linkbook.h"

namespace linkopt {

// Starts from defaults; each refusal shows a message, resets out to defaults and returns 0 when
// the user answers yes, so the defaults are used, or 8 otherwise.
uint32_t validate_record(support::message_context& head, std::span<const uint8_t> record, Options& out) {
  out = default_options();
  auto refuse = [&](ULONG id) -> uint32_t {
    out = default_options();
    return support::show_message_id(head, link_message_styles(), id) == MBID_YES ? 0 : 8;
  };
  if (record.data() == nullptr) return refuse(kMsgBadRecord);
  switch (classify_record(record)) {
    case RecordKind::current:
      return relocate_options(record, out) == 0 ? 0 : refuse(kMsgBadRecord);
    case RecordKind::oldest: {
      // The insert is cleared right after the question so that later messages on this head don't
      // carry it.
      head.text_insert = "101000";
      const ULONG answer = support::show_message_id(head, link_message_styles(), kMsgConvertOld);
      head.text_insert = nullptr;
      if (answer != MBID_YES) return refuse(kMsgBadVersion);
      return relocate_options(record, out, true) == 0 ? 0 : refuse(kMsgBadRecord);
    }
    case RecordKind::bad_version:
      return refuse(kMsgBadVersion);
    case RecordKind::bad_length_or_signature:
    default:
      return refuse(kMsgBadRecord);
  }
}

// Hard-error pop-ups and exceptions are off during the query; on failure the code is shown in a
// message, 8 is returned and *max_path is left as it was.
uint32_t query_max_path(support::message_context& head, uint32_t* max_path) {
  ULONG value = 0;
  DosError(FERR_DISABLEHARDERR | FERR_DISABLEEXCEPTION);
  APIRET rc = DosQuerySysInfo(QSV_MAX_PATH_LENGTH, QSV_MAX_PATH_LENGTH, &value, sizeof value);
  DosError(FERR_ENABLEHARDERR | FERR_ENABLEEXCEPTION);
  if (rc != NO_ERROR) {
    head.rc_insert = rc;
    support::show_message_id(head, link_message_styles(), kMsgPathLength);
    return 8;
  }
  *max_path = value;
  return 0;
}

}  // namespace linkopt
