/* SPDX-License-Identifier: GPL-2.0 */
#ifndef GPIO_SIM_FAR_H
#define GPIO_SIM_FAR_H

#include <linux/types.h>

/* Declares a report call taking a kind and two words, beside init and exit. */
enum { GPIO_SIM_FAR_CHANGE = 1, GPIO_SIM_FAR_READ = 2 };

void gpio_sim_far_report(u32 kind, unsigned long values, unsigned long inputs);
int gpio_sim_far_init(void);
void gpio_sim_far_exit(void);

#endif
