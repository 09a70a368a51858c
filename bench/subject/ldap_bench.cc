// The LDAP back end beside plain libldap on the same slapd (started here on
// a loopback port): signing on through the toolkit (pooled connections)
// against a search + bind on a fresh connection, and listing a group of
// 10,000 members against a paged read of the same entries.

#include <ldap.h>

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "hvtk.h"
#include "testing/slapd_server.h"

namespace {

using znb::testing::SlapdServer;

// Every user, the service account and the group sit directly under this base, which is also the
// subtree searched by both plain libldap benchmarks.
constexpr char kBase[] = "dc=example,dc=com";
constexpr char kServiceDn[] = "cn=service,dc=example,dc=com";
constexpr char kServicePassword[] = "service-pw";
// Sets both the number of user entries and the number of member values on the group, and every
// benchmark checks its count against it.
constexpr int kMembers = 10000;

// Process-wide fixture, built on the first call to get() and never freed: one slapd holding the
// service account, kMembers users and the group cn=big listing all of them, plus a subject signed
// on as user1.
struct Server {
  std::unique_ptr<SlapdServer> slapd;
  std::string error;
  ASSubject* subject = nullptr;

  static Server& get() {
    // A function-local static runs this lambda once, even if several benchmarks reach it first.
    static Server* server = [] {
      auto* s = new Server();
      std::string ldif = std::string("dn: ") + kServiceDn + "\nobjectClass: person\ncn: service\nsn: s\nuserPassword: " +
                         SlapdServer::ssha(kServicePassword) + "\n\n";
      std::string group = std::string("dn: cn=big,") + kBase + "\nobjectClass: groupOfNames\ncn: big\n";
      // One SSHA hash is shared by all users, so setup computes it once instead of kMembers times.
      const std::string hash = SlapdServer::ssha("user-pw");
      for (int i = 0; i < kMembers; ++i) {
        const std::string uid = "user" + std::to_string(i);
        ldif += "dn: uid=" + uid + "," + kBase + "\nobjectClass: inetOrgPerson\nuid: " + uid + "\ncn: " + uid +
                "\nsn: " + uid + "\ndescription: member " + std::to_string(i) + "\nuserPassword: " + hash + "\n\n";
        // The group's member lines are gathered here and appended after every user entry at the
        // end.
        group += "member: uid=" + uid + "," + kBase + "\n";
      }
      ldif += group + "\n";
      // On failure slapd stays null and the reason lands in s->error, which ready() reports.
      s->slapd = SlapdServer::start(kBase, ldif, &s->error);
      if (s->slapd) {
        char text[256];
        int length = sizeof text;
        dkSetAuthServerLoc(s->slapd->location().c_str(), nullptr, kServiceDn, kServicePassword, 0, text, &length);
        // If sign-on fails, subject stays null and ready() skips every benchmark.
        asAuthenticate(s->slapd->location().c_str(), -1, "user1", -1, "user-pw", -1, 45000.0, &s->subject);
      }
      return s;
    }();
    return *server;
  }
};

// Each benchmark calls this before its loop, so starting slapd and loading the entries is never
// timed.
bool ready(benchmark::State& state) {
  if (Server::get().slapd && Server::get().subject != nullptr) return true;
  state.SkipWithError(("slapd did not start: " + Server::get().error).c_str());
  return false;
}

void BM_AuthenticateToolkit(benchmark::State& state) {
  if (!ready(state)) return;
  const std::string location = Server::get().slapd->location();
  for (auto _ : state) {
    ASSubject* subject = nullptr;
    // On failure the message is read from the subject, which is then destroyed like any other
    // subject of this iteration.
    if (asAuthenticate(location.c_str(), -1, "user42", -1, "user-pw", -1, 45000.0, &subject) != 0) {
      state.SkipWithError(asSubjectGetErrorMessage(subject));
    }
    asSubjectDestroy(subject);
  }
}
// Real time, because most of each sign-on is spent waiting on slapd, which this process's CPU time
// would not count.
BENCHMARK(BM_AuthenticateToolkit)->UseRealTime();

// What a program without the toolkit does: connect, bind the service
// account, search the user, bind as the user, disconnect.
void BM_AuthenticatePlainLibldap(benchmark::State& state) {
  if (!ready(state)) return;
  const std::string uri = "ldap://127.0.0.1:" + std::to_string(Server::get().slapd->port());
  for (auto _ : state) {
    LDAP* ld = nullptr;
    ldap_initialize(&ld, uri.c_str());
    const int version = LDAP_VERSION3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    // Subtracting one drops the array's terminating NUL: the ten characters of the password are
    // sent, not eleven.
    berval service{sizeof kServicePassword - 1, const_cast<char*>(kServicePassword)};
    ldap_sasl_bind_s(ld, kServiceDn, LDAP_SASL_SIMPLE, &service, nullptr, nullptr, nullptr);
    LDAPMessage* result = nullptr;
    // "1.1" asks for no attributes: only the DN of the match is needed for the user bind.
    char* attrs[] = {const_cast<char*>("1.1"), nullptr};
    ldap_search_ext_s(ld, kBase, LDAP_SCOPE_SUBTREE, "(&(objectClass=inetOrgPerson)(uid=user42))", attrs, 0, nullptr,
                      nullptr, nullptr, 0, &result);
    char* dn = ldap_get_dn(ld, ldap_first_entry(ld, result));
    // 7 is the length of "user-pw".
    berval password{7, const_cast<char*>("user-pw")};
    if (ldap_sasl_bind_s(ld, dn, LDAP_SASL_SIMPLE, &password, nullptr, nullptr, nullptr) != LDAP_SUCCESS) {
      state.SkipWithError("bind failed");
    }
    ldap_memfree(dn);
    ldap_msgfree(result);
    ldap_unbind_ext_s(ld, nullptr, nullptr);
  }
}
BENCHMARK(BM_AuthenticatePlainLibldap)->UseRealTime();

void BM_ListMembersToolkit(benchmark::State& state) {
  if (!ready(state)) return;
  const std::string group = std::string("cn=big,") + kBase;
  for (auto _ : state) {
    ASMembers* members = nullptr;
    if (asSubjectGroupMembers(Server::get().subject, group.c_str(), -1, 0, &members) != 0 ||
        asMembersCount(members) != kMembers) {
      state.SkipWithError("member list failed");
    }
    const char* name = nullptr;
    for (int i = 0; i < asMembersCount(members); ++i) asMembersGetName(members, i, &name);
    benchmark::DoNotOptimize(name);
    asMembersDestroy(members);
  }
  state.SetItemsProcessed(state.iterations() * kMembers);
}
BENCHMARK(BM_ListMembersToolkit)->UseRealTime()->Unit(benchmark::kMillisecond);

// ldapsearch -E pr=500 equivalent: the group's member list, then every
// entry page by page, on one connection bound as the service account.
void BM_ListMembersPagedLibldap(benchmark::State& state) {
  if (!ready(state)) return;
  const std::string uri = "ldap://127.0.0.1:" + std::to_string(Server::get().slapd->port());
  // Connecting and binding as the service account happen once, outside the loop, so iterations
  // time only the searches.
  LDAP* ld = nullptr;
  ldap_initialize(&ld, uri.c_str());
  const int version = LDAP_VERSION3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  berval service{sizeof kServicePassword - 1, const_cast<char*>(kServicePassword)};
  ldap_sasl_bind_s(ld, kServiceDn, LDAP_SASL_SIMPLE, &service, nullptr, nullptr, nullptr);
  for (auto _ : state) {
    LDAPMessage* result = nullptr;
    char* memberAttr[] = {const_cast<char*>("member"), nullptr};
    const std::string group = std::string("cn=big,") + kBase;
    // A base-scope read of the group's member values, as the toolkit's list begins with.
    ldap_search_ext_s(ld, group.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", memberAttr, 0, nullptr, nullptr, nullptr,
                      0, &result);
    berval** members = ldap_get_values_len(ld, ldap_first_entry(ld, result), "member");
    benchmark::DoNotOptimize(members);
    ldap_value_free_len(members);
    ldap_msgfree(result);
    char* attrs[] = {const_cast<char*>("uid"), const_cast<char*>("cn"), const_cast<char*>("description"), nullptr};
    // An empty cookie asks for the first page.
    berval cookie{};
    int entries = 0;
    do {
      LDAPControl* page = nullptr;
      ldap_create_page_control(ld, 500, &cookie, 0, &page);
      LDAPControl* controls[] = {page, nullptr};
      ldap_search_ext_s(ld, kBase, LDAP_SCOPE_SUBTREE, "(objectClass=inetOrgPerson)", attrs, 0, controls, nullptr,
                        nullptr, 0, &result);
      // A fresh request control is built for each page, carrying the cookie from the previous
      // response.
      ldap_control_free(page);
      entries += ldap_count_entries(ld, result);
      LDAPControl** returned = nullptr;
      int code = 0;
      // The final argument makes ldap_parse_result free result, so it is not freed separately.
      ldap_parse_result(ld, result, &code, nullptr, nullptr, nullptr, &returned, 1);
      if (cookie.bv_val != nullptr) ber_memfree(cookie.bv_val);
      // Cleared so that a response without a paged-results control leaves bv_len 0 and ends the
      // loop.
      cookie = berval{};
      if (LDAPControl* response = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, returned, nullptr)) {
        ber_int_t estimate = 0;
        ldap_parse_pageresponse_control(ld, response, &estimate, &cookie);
      }
      ldap_controls_free(returned);
    } while (cookie.bv_len > 0);
    if (entries != kMembers) state.SkipWithError("paged read failed");
  }
  ldap_unbind_ext_s(ld, nullptr, nullptr);
  state.SetItemsProcessed(state.iterations() * kMembers);
}
BENCHMARK(BM_ListMembersPagedLibldap)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
