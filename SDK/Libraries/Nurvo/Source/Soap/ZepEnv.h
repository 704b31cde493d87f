// The global part of the generated SOAP code: the SOAP header and fault
// serializers and the generic element hooks that the gSOAP runtime library
// calls by name. Read by soapcpp2 (cmake/NurvoSoap.cmake); a program has
// exactly one such set, and every declaration of the library shares it.
// No SOAP header is used; the fault is the runtime's default.
