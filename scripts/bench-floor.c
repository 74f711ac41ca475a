/*
 * The benchmark's floor: the least a fork-per-connection web server can do per
 * request. It accepts, forks, reads the request once, takes the path (no decoding,
 * no headers, no rules) and sends the file with one fixed header block and
 * sendfile; a path below /cgi-bin/ runs that program (no environment) with its
 * output relayed through a pipe behind a status line. Not part of the product: it only shows
 * the limit of the design in the benchmark tables.
 *
 *   floor PORT DIR      (listens on 127.0.0.1:PORT, serves DIR)
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

static const char not_found[] = "HTTP/1.0 404 Not Found\r\nContent-type: text/html\r\n"
				"Connection: close\r\n\r\n<HTML><BODY>404</BODY></HTML>\n";
static const char cgi_status[] = "HTTP/1.0 200 OK\r\n";

static void write_all(int fd, const char *p, size_t n, int flags)
{
	while (n > 0) {
		ssize_t w = send(fd, p, n, flags);
		if (w <= 0)
			_exit(0);
		p += w;
		n -= (size_t)w;
	}
}

static void serve_file(int c, const char *path)
{
	int fd = open(path, O_RDONLY);
	struct stat st;
	if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
		write_all(c, not_found, sizeof not_found - 1, 0);
		return;
	}
	char head[160];
	int n = snprintf(head, sizeof head,
			 "HTTP/1.0 200 OK\r\nContent-type: application/octet-stream\r\n"
			 "Connection: close\r\nContent-length: %lld\r\n\r\n",
			 (long long)st.st_size);
	write_all(c, head, (size_t)n, st.st_size > 0 ? MSG_MORE : 0);
	off_t off = 0;
	while (off < st.st_size)
		if (sendfile(c, fd, &off, (size_t)(st.st_size - off)) <= 0)
			return;
}

static void serve_cgi(int c, const char *path)
{
	int p[2];
	if (pipe(p) != 0)
		return;
	pid_t pid = vfork();
	if (pid == 0) {
		dup2(p[1], 1);
		close(p[0]);
		close(p[1]);
		char *argv[] = {(char *)path, NULL};
		char *envp[] = {NULL};
		execve(path, argv, envp);
		_exit(127);
	}
	close(p[1]);
	if (pid < 0)
		return;
	char buf[4096];
	int first = 1;
	ssize_t n;
	while ((n = read(p[0], buf, sizeof buf)) > 0) {
		if (first)
			write_all(c, cgi_status, sizeof cgi_status - 1, MSG_MORE);
		first = 0;
		write_all(c, buf, (size_t)n, 0);
	}
}

static void serve(int c)
{
	char req[8192];
	ssize_t n = read(c, req, sizeof req - 1);
	if (n <= 0)
		return;
	req[n] = '\0';
	char *path = strchr(req, '/');
	if (!path)
		return;
	path[strcspn(path, " ?\r\n")] = '\0';
	if (strncmp(path, "/cgi-bin/", 9) == 0)
		serve_cgi(c, path + 1);
	else
		serve_file(c, path + 1);
}

int main(int argc, char **argv)
{
	if (argc != 3) {
		fputs("usage: floor PORT DIR\n", stderr);
		return 2;
	}
	if (chdir(argv[2]) != 0) {
		perror(argv[2]);
		return 1;
	}
	signal(SIGCHLD, SIG_IGN);
	signal(SIGPIPE, SIG_IGN);
	int l = socket(AF_INET, SOCK_STREAM, 0);
	int on = 1;
	setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
	struct sockaddr_in a = {.sin_family = AF_INET,
				.sin_port = htons((uint16_t)atoi(argv[1])),
				.sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
	if (l < 0 || bind(l, (struct sockaddr *)&a, sizeof a) != 0 || listen(l, SOMAXCONN) != 0) {
		perror("floor");
		return 1;
	}
	for (;;) {
		int c = accept(l, NULL, NULL);
		if (c < 0)
			continue;
		if (fork() == 0) {
			close(l);
			serve(c);
			_exit(0);
		}
		close(c);
	}
}
