#!/usr/bin/env python3
"""Hooks the far side (gpio_sim_far.c) into gpio-sim.c: each change of the
lines is reported after the chip's lock is let go, each read before it is
taken; the far side's device comes and goes with the module."""
import re
import sys

path = sys.argv[1]
text = open(path).read()

def patch(function, after_unlock=None, before_lock=None):
    global text
    match = re.search(r"\nstatic \w+ " + function + r"\(.*?\n}\n", text, re.S)
    if not match:
        sys.exit("gpio-sim.c: no function " + function)
    body = match.group(0)
    if after_unlock:
        new = body.replace("\tmutex_unlock(&chip->lock);\n",
                           "\tmutex_unlock(&chip->lock);\n\tgpio_sim_far_changed(chip);\n", 1)
    else:
        new = body.replace("\tmutex_lock(&chip->lock);\n",
                           "\tgpio_sim_far_read(chip);\n\tmutex_lock(&chip->lock);\n", 1)
    if new == body:
        sys.exit("gpio-sim.c: " + function + " does not take the chip's lock as expected")
    text = text.replace(body, new, 1)

helpers = '''
#include "gpio_sim_far.h"

static void gpio_sim_far_send(struct gpio_sim_chip *chip, u32 kind)
{
	unsigned long values, inputs;

	mutex_lock(&chip->lock);
	values = chip->value_map[0];
	inputs = chip->direction_map[0];
	mutex_unlock(&chip->lock);
	gpio_sim_far_report(kind, values, inputs);
}

static void gpio_sim_far_changed(struct gpio_sim_chip *chip)
{
	gpio_sim_far_send(chip, GPIO_SIM_FAR_CHANGE);
}

static void gpio_sim_far_read(struct gpio_sim_chip *chip)
{
	gpio_sim_far_send(chip, GPIO_SIM_FAR_READ);
}
'''
anchor = re.search(r"struct gpio_sim_chip \{.*?\n\};\n", text, re.S)
if not anchor:
    sys.exit("gpio-sim.c: no struct gpio_sim_chip")
text = text[:anchor.end()] + helpers + text[anchor.end():]

for function in ("gpio_sim_set", "gpio_sim_set_multiple", "gpio_sim_direction_output",
                 "gpio_sim_direction_input", "gpio_sim_free"):
    patch(function, after_unlock=True)
for function in ("gpio_sim_get", "gpio_sim_get_multiple"):
    patch(function, before_lock=True)

init = "\tret = platform_driver_register(&gpio_sim_driver);\n"
if init not in text:
    sys.exit("gpio-sim.c: gpio_sim_init is not as expected")
text = text.replace(init, "\tret = gpio_sim_far_init();\n\tif (ret)\n\t\treturn ret;\n\n" + init, 1)
exit_call = "\tplatform_driver_unregister(&gpio_sim_driver);\n}\nmodule_exit(gpio_sim_exit);"
if exit_call not in text:
    sys.exit("gpio-sim.c: gpio_sim_exit is not as expected")
text = text.replace(exit_call, "\tplatform_driver_unregister(&gpio_sim_driver);\n\tgpio_sim_far_exit();\n}\nmodule_exit(gpio_sim_exit);", 1)
open(path, "w").write(text)
