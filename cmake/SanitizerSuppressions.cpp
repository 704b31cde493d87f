// Built into every test and fuzz program of the sanitizer build: reports of
// the address sanitizer that come from a dependency's own code and that we
// cannot change.
//
// gSOAP's soap_id_enter, rejecting an id that a message gives twice, copies
// the id in its context onto itself (strncpy with one range as source and
// destination) before it answers SOAP_DUPLICATE_ID.
extern "C" const char* __asan_default_suppressions()
{
    return "interceptor_via_fun:soap_id_enter\n";
}
