// The server's process-wide state: the one record and the request input buffer.
#include "httpd/httpd.h"

httpd_state *server;
char read_buf[READ_BUF_SIZE];
