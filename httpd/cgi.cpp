// The CGI gateway. Scripts are not run yet: every CGI request is answered 404.
#include "httpd/httpd.h"

void send_cgi(const char *, const char *, int, const char *, const char *)
{
    send_error_and_finish(404);
}
