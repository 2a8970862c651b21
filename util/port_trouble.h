// The exit code with which the layer under the device library ends a
// program when a port, or the virtual board, can't be had or fails: 1 for
// the four programs, as for every failure they detect; tarnik asks for 2,
// its code for trouble (as cmp and diff have it).
#ifndef TARNIK_PORT_TROUBLE_H
#define TARNIK_PORT_TROUBLE_H

int port_trouble_exit_code();

// Set once, before the first port access.
void set_port_trouble_exit_code(int code);

#endif
