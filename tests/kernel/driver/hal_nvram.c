// SPDX-License-Identifier: MIT OR GPL-2.0-only
// SPDX-FileCopyrightText: 2026 The nvram-dump developers
/*
 * hal_nvram: a stand-in NVRAM driver, so that nvram-dump can be tested on a real kernel.
 *
 * /dev/hal_nvram serves an image byte for byte, from offset 0 on, as a file would. The image is
 * written by the test's init through /dev/hal_nvram_ctl, and reading that node gives the record
 * of every open, read and release of /dev/hal_nvram, one line each.
 */
#include <linux/fs.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/uaccess.h>
#include <linux/vmalloc.h>

#define HAL_NVRAM_MAX_IMAGE (4 * 1024 * 1024)
#define HAL_NVRAM_RECORD_SIZE 4096

static bool fail_read;
module_param(fail_read, bool, 0444);
MODULE_PARM_DESC(fail_read, "Fail every read with EIO");

static bool refuse_open;
module_param(refuse_open, bool, 0444);
MODULE_PARM_DESC(refuse_open, "Refuse every open with ENXIO");

static unsigned int chunk;
module_param(chunk, uint, 0444);
MODULE_PARM_DESC(chunk, "Deliver at most this many bytes a read (0: no limit)");

static bool spill;
module_param(spill, bool, 0444);
MODULE_PARM_DESC(spill, "With chunk, copy the image up to the count asked, but report chunk bytes");

static DEFINE_MUTEX(hal_nvram_lock);
static u8 *image;
static size_t image_size;
static char record[HAL_NVRAM_RECORD_SIZE];
static size_t record_len;

static __printf(1, 2) void hal_nvram_note(const char *fmt, ...)
{
	va_list args;

	mutex_lock(&hal_nvram_lock);
	va_start(args, fmt);
	record_len += vscnprintf(record + record_len,
				 sizeof(record) - record_len, fmt, args);
	va_end(args);
	mutex_unlock(&hal_nvram_lock);
}

static int hal_nvram_open(struct inode *inode, struct file *file)
{
	/* A 64-bit kernel forces O_LARGEFILE on every open, so it is kept apart. */
	hal_nvram_note("open flags=%#o largefile=%d\n",
		       file->f_flags & ~O_LARGEFILE,
		       !!(file->f_flags & O_LARGEFILE));
	return refuse_open ? -ENXIO : 0;
}

static ssize_t hal_nvram_read(struct file *file, char __user *buf,
			      size_t count, loff_t *ppos)
{
	hal_nvram_note("read count=%zu\n", count);
	if (fail_read)
		return -EIO;
	if (chunk && count > chunk) {
		/* A faulty driver's read: the caller's buffer holds more than the count says. */
		if (spill && *ppos == 0) {
			size_t copied = min(count, image_size);

			if (copy_to_user(buf, image, copied))
				return -EFAULT;
			*ppos = min_t(size_t, chunk, copied);
			return *ppos;
		}
		count = chunk;
	}
	return simple_read_from_buffer(buf, count, ppos, image, image_size);
}

static int hal_nvram_release(struct inode *inode, struct file *file)
{
	hal_nvram_note("release\n");
	return 0;
}

static const struct file_operations hal_nvram_fops = {
	.owner = THIS_MODULE,
	.open = hal_nvram_open,
	.read = hal_nvram_read,
	.release = hal_nvram_release,
	.llseek = default_llseek,
};

static struct miscdevice hal_nvram_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "hal_nvram",
	.fops = &hal_nvram_fops,
	.mode = 0444,
};

/* The control node: writes append to the image, reads give the record. */
static ssize_t hal_nvram_ctl_write(struct file *file, const char __user *buf,
				   size_t count, loff_t *ppos)
{
	ssize_t ret = count;

	mutex_lock(&hal_nvram_lock);
	if (count > HAL_NVRAM_MAX_IMAGE - image_size)
		ret = -EFBIG;
	else if (copy_from_user(image + image_size, buf, count))
		ret = -EFAULT;
	else
		image_size += count;
	mutex_unlock(&hal_nvram_lock);
	return ret;
}

static ssize_t hal_nvram_ctl_read(struct file *file, char __user *buf,
				  size_t count, loff_t *ppos)
{
	ssize_t ret;

	mutex_lock(&hal_nvram_lock);
	ret = simple_read_from_buffer(buf, count, ppos, record, record_len);
	mutex_unlock(&hal_nvram_lock);
	return ret;
}

static const struct file_operations hal_nvram_ctl_fops = {
	.owner = THIS_MODULE,
	.read = hal_nvram_ctl_read,
	.write = hal_nvram_ctl_write,
	.llseek = default_llseek,
};

static struct miscdevice hal_nvram_ctl_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "hal_nvram_ctl",
	.fops = &hal_nvram_ctl_fops,
	.mode = 0600,
};

static int __init hal_nvram_init(void)
{
	int ret;

	image = vmalloc(HAL_NVRAM_MAX_IMAGE);
	if (!image)
		return -ENOMEM;
	ret = misc_register(&hal_nvram_ctl_dev);
	if (ret)
		goto free_image;
	ret = misc_register(&hal_nvram_dev);
	if (ret)
		goto deregister_ctl;
	return 0;

deregister_ctl:
	misc_deregister(&hal_nvram_ctl_dev);
free_image:
	vfree(image);
	return ret;
}

static void __exit hal_nvram_exit(void)
{
	misc_deregister(&hal_nvram_dev);
	misc_deregister(&hal_nvram_ctl_dev);
	vfree(image);
}

module_init(hal_nvram_init);
module_exit(hal_nvram_exit);

MODULE_DESCRIPTION("Stand-in NVRAM device for testing nvram-dump");
MODULE_AUTHOR("The nvram-dump developers");
MODULE_LICENSE("Dual MIT/GPL");
