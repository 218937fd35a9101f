// The certificate stage of a Vorsk AP: read the device certificate into the AP record,
// log it in one line (no device prefix) and queue its record for the certificate
// report. No guard of its own: a failed reading leaves the stage without a record.
#include "kelvarro/ap_stage.hpp"

namespace kelvarro {

void ap_cert_check(ApContext& c) {
  c.session->getcertinfo();
  const marrik::Ap& ap = *c.ap;
  c.log.info("Device:" + ap.hostname + " CertType:" + base::show(ap.certtype) + " Subject:" +
             base::show(ap.certsubject) + " Expire:" + (ap.certexpire ? ap.certexpire->str() : std::string("None")) +
             " Cert Days Left:" + base::show(ap.certdaystogo));
  c.sink.cert_row(c.device, {.ap_name = ap.hostname,
                       .ap_model = ap.pn.value_or(""),
                       .ap_cert_type = ap.certtype,
                       .ap_cert_subject = ap.certsubject,
                       .ap_cert_expire = ap.certexpire,
                       .ap_cert_days_to_go = ap.certdaystogo});
}

}  // namespace kelvarro
