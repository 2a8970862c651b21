// SPDX-License-Identifier: GPL-2.0
/*
 * The far side of the simulated GPIO chip, for the kernel tests: every
 * change a consumer makes to the lines (values, directions, a release) and
 * every read of them is reported, in order, to the one process that holds
 * /dev/gpio-sim-far, and waits until that process has answered. The
 * process plays the device on the lines: before it answers a read it sets
 * the input's pull, so the read sees what the device drives at that
 * moment, and since the consumer waits, no change is lost however short it
 * was and every time it measures is at least as long at the far side.
 * With nobody holding the device, the chip behaves as it always did.
 */
#include <linux/fs.h>
#include <linux/miscdevice.h>
#include <linux/mutex.h>
#include <linux/sched.h>
#include <linux/spinlock.h>
#include <linux/uaccess.h>
#include <linux/wait.h>

#include "gpio_sim_far.h"

struct gpio_sim_far_event {
	__u32 kind;
	__u32 reserved;
	__u64 seq;
	__u64 values;
	__u64 inputs;
};

static DEFINE_MUTEX(far_one_at_a_time);
static DEFINE_SPINLOCK(far_lock);
static DECLARE_WAIT_QUEUE_HEAD(far_wait);
static bool far_open;
static struct gpio_sim_far_event far_event;
static u64 far_read_seq;
static u64 far_ack_seq;

void gpio_sim_far_report(u32 kind, unsigned long values, unsigned long inputs)
{
	u64 seq;

	if (!READ_ONCE(far_open))
		return;
	mutex_lock(&far_one_at_a_time);
	spin_lock(&far_lock);
	far_event.kind = kind;
	far_event.values = values;
	far_event.inputs = inputs;
	seq = ++far_event.seq;
	spin_unlock(&far_lock);
	wake_up_all(&far_wait);
	/* A far side that stopped answering must not hang the consumer. */
	if (!wait_event_timeout(far_wait,
				READ_ONCE(far_ack_seq) >= seq || !READ_ONCE(far_open),
				10 * HZ))
		pr_warn("gpio-sim far side: no answer to event %llu\n", seq);
	mutex_unlock(&far_one_at_a_time);
}

static bool far_pending(void)
{
	bool pending;

	spin_lock(&far_lock);
	pending = far_event.seq != far_read_seq;
	spin_unlock(&far_lock);
	return pending;
}

static ssize_t far_read(struct file *file, char __user *buf, size_t len, loff_t *ppos)
{
	struct gpio_sim_far_event event;
	int ret;

	if (len < sizeof(event))
		return -EINVAL;
	ret = wait_event_interruptible(far_wait, far_pending());
	if (ret)
		return ret;
	spin_lock(&far_lock);
	event = far_event;
	far_read_seq = event.seq;
	spin_unlock(&far_lock);
	if (copy_to_user(buf, &event, sizeof(event)))
		return -EFAULT;
	return sizeof(event);
}

static ssize_t far_write(struct file *file, const char __user *buf, size_t len, loff_t *ppos)
{
	u64 seq;

	if (len != sizeof(seq))
		return -EINVAL;
	if (copy_from_user(&seq, buf, sizeof(seq)))
		return -EFAULT;
	WRITE_ONCE(far_ack_seq, seq);
	wake_up_all(&far_wait);
	return len;
}

static int far_open_file(struct inode *inode, struct file *file)
{
	spin_lock(&far_lock);
	if (far_open) {
		spin_unlock(&far_lock);
		return -EBUSY;
	}
	far_open = true;
	far_read_seq = far_event.seq;
	far_ack_seq = far_event.seq;
	spin_unlock(&far_lock);
	return 0;
}

static int far_release(struct inode *inode, struct file *file)
{
	WRITE_ONCE(far_open, false);
	wake_up_all(&far_wait);
	return 0;
}

static const struct file_operations far_fops = {
	.owner = THIS_MODULE,
	.open = far_open_file,
	.release = far_release,
	.read = far_read,
	.write = far_write,
	.llseek = noop_llseek,
};

static struct miscdevice far_device = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "gpio-sim-far",
	.fops = &far_fops,
};

int gpio_sim_far_init(void)
{
	return misc_register(&far_device);
}

void gpio_sim_far_exit(void)
{
	misc_deregister(&far_device);
}
